// The texts the search tool composes from its string resources: counts,
// names, the "(Error code: 11NNN)" line, and the messages for the service's
// reply codes. Values go into a string literally, never as a format, so a
// printer name or a configured text holding "%" stays as it is. Every text
// is cut to 255 characters, the size of the buffers the messages are known
// by.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace velmora::search {

inline constexpr size_t kLongestMessage = 255;

std::u16string cutToMessageLength(std::u16string text);

// The string with its first "%s" replaced by the name.
std::u16string stringWithName(UINT id, const std::u16string& name);
// The string with its first "%d" replaced by the number.
std::u16string stringWithNumber(UINT id, int number);

// String 150 for the message of that string number: "(Error code: 11140)".
std::u16string errorCodeLine(UINT messageId);
// The text, a line break and the error-code line of its string number.
std::u16string textWithErrorCode(const std::u16string& text, UINT messageId);

// "No printers found", "Found 1 printer", "Found N printers".
std::u16string searchCountText(int count);

// The service's request types and reply codes as the search tool uses them.
enum QueueRequestType : uint32_t { kInstallRequest = 0, kUninstallRequest = 2 };
inline constexpr uint32_t kReplySuccess = 1;

// The message string of a reply that is not success.
UINT replyMessageString(QueueRequestType type, uint32_t reply);
// The error box of a failed request: the failure text with the name, the
// reply's message and its error-code line.
std::u16string requestFailureBoxText(QueueRequestType type, const std::u16string& name, uint32_t reply);

}  // namespace velmora::search
