// The string table of a module: what Windows keeps as RT_STRING resources.
// A program or module lists its strings once, in one source file that it
// compiles itself (not in a static library, whose unreferenced objects the
// linker drops):
//
//   STRING_TABLE({212, u"OK"}, {199, u"Cancel"});
//
// A resource-only module (a satellite of one language) is a shared library
// with nothing but its table.
#pragma once

#include <wintypes.h>

namespace platform {

struct StringResource {
  UINT id;
  const char16_t* text;
};

// Made once per module at its load, before LoadLibraryW returns, and undone
// at its unload: LoadStringW finds a module's table among the registered
// ones by the module the table lies in. A table of one shared name per
// module would put that name into every module of the process at once.
class StringTableRegistration {
 public:
  explicit StringTableRegistration(const StringResource* table);
  ~StringTableRegistration();
  StringTableRegistration(const StringTableRegistration&) = delete;
  StringTableRegistration& operator=(const StringTableRegistration&) = delete;

 private:
  const StringResource* table_;
};

}  // namespace platform

#define STRING_TABLE(...)                                                                      \
  namespace {                                                                                  \
  const ::platform::StringResource stringResourceTable[] = {__VA_ARGS__, {0, nullptr}};        \
  const ::platform::StringTableRegistration stringTableRegistration(stringResourceTable);      \
  }
