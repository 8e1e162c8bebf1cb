// The string table of a module: what Windows keeps as RT_STRING resources.
// A program or module lists its strings once, in one source file that it
// compiles itself (not in a static library):
//
//   STRING_TABLE({212, u"OK"}, {199, u"Cancel"});
//
// A resource-only module (a satellite of one language) is a shared library
// with nothing but its table. A program's own table is found only when the
// program exports it: link it with string_resources(TARGET) in cmake.
#pragma once

#include <wintypes.h>

namespace platform {

struct StringResource {
  UINT id;
  const char16_t* text;
};

inline constexpr const char* kStringTableSymbol = "platform_string_table";

}  // namespace platform

#define STRING_TABLE(...)                                                                                \
  extern "C" __attribute__((visibility("default"))) const ::platform::StringResource                    \
      platform_string_table[];                                                                           \
  extern "C" __attribute__((visibility("default"), used)) const ::platform::StringResource              \
      platform_string_table[] = {__VA_ARGS__, {0, nullptr}}
