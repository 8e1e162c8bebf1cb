/*
 * Message texts are built by loading a resource string, putting a value in place of its
 * placeholder and cutting the result to the longest message length. Replies of queue requests are
 * first mapped to a message id, and that id serves twice: it selects the reason and is printed as
 * the error code. The functions keep no changing state.
 */
#include "search_texts.h"

#include <map>
#include <string_view>

#include "client/search/resource_ids.h"
#include "client/velmoraclient/resource_strings.h"

namespace velmora::search {
namespace {

using client::loadResourceString;

std::u16string fillPlaceholder(std::u16string pattern, std::u16string_view placeholder, const std::u16string& value) {
  const size_t at = pattern.find(placeholder);
  // Only the first placeholder is replaced, and the inserted value is not searched again, so a
  // printer name containing %s is harmless. A pattern without the placeholder comes back
  // unchanged.
  if (at != std::u16string::npos) pattern.replace(at, placeholder.size(), value);
  return pattern;
}

std::u16string digits(int number, size_t width = 0) {
  const std::string text = std::to_string(number < 0 ? -number : number);
  std::u16string out(text.begin(), text.end());
  // Zeros fill up to the width, which does not count the minus sign: 7 with width 3 gives 007, and
  // -7 gives -007. Longer numbers are not shortened.
  if (out.size() < width) out.insert(0, width - out.size(), u'0');
  return number < 0 ? u"-" + out : out;
}

}  // namespace

std::u16string cutToMessageLength(std::u16string text) {
  if (text.size() > kLongestMessage) text.resize(kLongestMessage);
  return text;
}

std::u16string stringWithName(UINT id, const std::u16string& name) {
  return cutToMessageLength(fillPlaceholder(loadResourceString(id), u"%s", name));
}

std::u16string stringWithNumber(UINT id, int number) {
  return cutToMessageLength(fillPlaceholder(loadResourceString(id), u"%d", digits(number)));
}

std::u16string errorCodeLine(UINT messageId) {
  return fillPlaceholder(loadResourceString(ids::kStringErrorCode), u"%03d", digits(static_cast<int>(messageId), 3));
}

std::u16string textWithErrorCode(const std::u16string& text, UINT messageId) {
  return cutToMessageLength(text + u"\n" + errorCodeLine(messageId));
}

std::u16string searchCountText(int count) {
  if (count == 0) return loadResourceString(ids::kStringNoPrintersFound);
  return stringWithNumber(count == 1 ? ids::kStringFoundPrinter : ids::kStringFoundPrinters, count);
}

// The same reply can mean different things by type: 3 is a missing configuration for an install
// but an unknown reply for an uninstall.
UINT replyMessageString(QueueRequestType type, uint32_t reply) {
  if (type == kUninstallRequest) {
    if (reply == 0) return ids::kStringPipeError;
    // Kept as it always was, though it says "Installation": administrators
    // know the failure by its code 11141.
    if (reply == 2) return ids::kStringInstallationFailed;
    return ids::kStringUnknownReply;
  }
  static const std::map<uint32_t, UINT> kInstallMessages = {
      {0, ids::kStringPipeError},          {2, ids::kStringInstallationFailed}, {3, ids::kStringConfigNotSet},
      {4, ids::kStringServerUnreachable},  {9, ids::kStringAlreadyInstalled},   {10, ids::kStringNameExists},
      {11, ids::kStringNoDriver},          {13, ids::kStringNoSuchQueue},       {16, ids::kStringClientTooOld},
      {17, ids::kStringWrongServerUuid},
  };
  const auto found = kInstallMessages.find(reply);
  return found == kInstallMessages.end() ? ids::kStringUnknownReply : found->second;
}

std::u16string requestFailureBoxText(QueueRequestType type, const std::u16string& name, uint32_t reply) {
  const UINT failure = type == kUninstallRequest ? ids::kStringUninstallFailed : ids::kStringInstallFailed;
  const UINT message = replyMessageString(type, reply);
  // Three lines: the failure with the printer's name, the reason, and the reason's id as code, not
  // the reply itself. The length limit applies to the whole text.
  return cutToMessageLength(fillPlaceholder(loadResourceString(failure), u"%s", name) + u"\n" +
                            loadResourceString(message) + u"\n" + errorCodeLine(message));
}

}  // namespace velmora::search
