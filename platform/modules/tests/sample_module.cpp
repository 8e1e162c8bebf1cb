/*
 * Gives tests a module to inspect, with a version record, a two-entry string table and an export
 * table. One export reports the module's own path, found from the function's own address.
 */
#include <libloaderapi.h>
#include <platform/file_version.h>
#include <platform/module_exports.h>
#include <platform/string_resources.h>

#include <string>

FILE_VERSION_LANGUAGE(5, 2, 0, 117, 0x0407, 1200);

STRING_TABLE({7, u"Seven"}, {65535, u"Last"});

extern "C" __attribute__((visibility("default"))) int sampleAnswer() { return 42; }

namespace {

int byOrdinalOnly() { return 1; }
int decorated(int a, int b) { return a * b; }

}  // namespace

// The module's own path, as the module learns it from an address inside it.
extern "C" __attribute__((visibility("default"))) DWORD sampleOwnPath(WCHAR* buffer, DWORD size) {
  HMODULE self = nullptr;
  // The unchanged reference count means there is no handle to free afterwards.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&sampleOwnPath), &self))
    return 0;
  return GetModuleFileNameW(self, buffer, size);
}

// The first entry has an ordinal but no name, the last a name with ordinal 0.
MODULE_EXPORTS({1, nullptr, reinterpret_cast<const void*>(&byOrdinalOnly)},
               {2, "sampleAnswer", reinterpret_cast<const void*>(&sampleAnswer)},
               {0, "_decorated@8", reinterpret_cast<const void*>(&decorated)});
