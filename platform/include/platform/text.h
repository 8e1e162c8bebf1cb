// Text conversion for the stand-in's own use: Windows calls take UTF-16,
// Linux calls take UTF-8. Invalid sequences become U+FFFD here; the system's
// strict converters live in its own code.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::string toUtf8(std::u16string_view text);
std::u16string toUtf16(std::string_view text);

// A text argument that may be null, as text: null reads as empty.
inline std::u16string textOrEmpty(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

// Length of a NUL-terminated UTF-16 string.
size_t wideLength(const char16_t* text);

// Case folding as Windows compares object names: per UTF-16 unit, upper case.
char16_t upcaseUnit(char16_t unit);
std::u16string upcase(std::u16string_view text);
bool equalsNoCase(std::u16string_view a, std::u16string_view b);

}  // namespace platform
