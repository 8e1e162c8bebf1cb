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

// Made once per module at its load, before LoadLibraryW returns, and undone
// at its unload: the loader finds a module's table among the registered ones
// by the module the table lies in. A table of one shared name per module
// would put that name into every module of the process at once.
class ModuleExportsRegistration {
 public:
  explicit ModuleExportsRegistration(const ModuleExport* table);
  ~ModuleExportsRegistration();
  ModuleExportsRegistration(const ModuleExportsRegistration&) = delete;
  ModuleExportsRegistration& operator=(const ModuleExportsRegistration&) = delete;

 private:
  const ModuleExport* table_;
};

}  // namespace platform

#define MODULE_EXPORTS(...)                                                                  \
  namespace {                                                                                \
  const ::platform::ModuleExport moduleExportTable[] = {__VA_ARGS__, {0, nullptr, nullptr}}; \
  const ::platform::ModuleExportsRegistration moduleExportsRegistration(moduleExportTable);  \
  }
