// Export ordinals for modules. ELF has no ordinals, so a module that Windows
// programs bind by ordinal lists its exports in a table of its own: the
// C function named kModuleExportsSymbol returns it, and GetProcAddress with
// an ordinal (MAKEINTRESOURCEA(n)) or a name that ELF cannot carry (such as a
// decorated "_name@8") looks there.
#pragma once

#include <wintypes.h>

#include <cstddef>

namespace platform {

struct ModuleExport {
  WORD ordinal;
  const char* name;
  FARPROC address;
};

struct ModuleExportTable {
  const ModuleExport* entries;
  size_t count;
};

inline constexpr const char* kModuleExportsSymbol = "StandinModuleExports";
using ModuleExportsFunction = const ModuleExportTable* (*)();

// Function pointers pass through void (*)(), the type the compiler accepts
// as a stand-in for any function.
using AnyFunction = void (*)();

template <typename Function>
FARPROC exportAddress(Function* function) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<AnyFunction>(function));
}

template <typename Function>
Function* exportAs(FARPROC address) {
  return reinterpret_cast<Function*>(reinterpret_cast<AnyFunction>(address));
}

}  // namespace platform

// Defines the module's table: PLATFORM_MODULE_EXPORTS({1, "name", exportAddress(&name)}, ...).
#define PLATFORM_MODULE_EXPORTS(...)                                                     \
  extern "C" __attribute__((visibility("default"))) const ::platform::ModuleExportTable* \
  StandinModuleExports() {                                                               \
    static const ::platform::ModuleExport entries[] = {__VA_ARGS__};                     \
    static const ::platform::ModuleExportTable table{entries, sizeof entries / sizeof entries[0]}; \
    return &table;                                                                       \
  }
