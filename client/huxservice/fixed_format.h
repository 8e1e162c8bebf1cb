// Formatting into the fixed buffers of the printer configuration code: 256
// characters for registry paths, 520 for command lines (the terminator
// included). A text that does not fit is refused, never cut, so that a cut
// path or command can never name something else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/string_helpers.h"

inline constexpr size_t kFixedPathBuffer = 256;
inline constexpr size_t kFixedCommandBuffer = 520;

template <typename... Args>
std::optional<std::u16string> formatWideFixed(size_t bufferLength, std::u16string_view format, const Args&... args) {
  std::u16string text = formatString(format, args...);
  if (text.size() >= bufferLength) return std::nullopt;
  return text;
}

template <typename... Args>
std::optional<std::u16string> formatWideFixed256(std::u16string_view format, const Args&... args) {
  return formatWideFixed(kFixedPathBuffer, format, args...);
}

template <typename... Args>
std::optional<std::u16string> formatWideFixed520(std::u16string_view format, const Args&... args) {
  return formatWideFixed(kFixedCommandBuffer, format, args...);
}
