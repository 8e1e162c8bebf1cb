// The export table of a module: what Windows keeps in a DLL's export
// directory and ELF lacks, ordinals and names that are not C identifiers
// ("_oakBegin@0"). A module lists its exports once, in one source file:
//
//   MODULE_EXPORTS({1, "getLocale", reinterpret_cast<const void*>(&getLocale)},
//                  {0, "_oakBegin@0", reinterpret_cast<const void*>(&oakBegin)});
//
// Ordinal 0 means "by name only"; a null name "by ordinal only".
#pragma once

#include <wintypes.h>

namespace platform {

struct ModuleExport {
  WORD ordinal;
  const char* name;
  const void* address;
};

inline constexpr const char* kModuleExportsSymbol = "platform_module_exports";

}  // namespace platform

#define MODULE_EXPORTS(...)                                                                          \
  extern "C" __attribute__((visibility("default"))) const ::platform::ModuleExport platform_module_exports[]; \
  extern "C" __attribute__((visibility("default"))) const ::platform::ModuleExport platform_module_exports[] = { \
      __VA_ARGS__, {0, nullptr, nullptr}}
