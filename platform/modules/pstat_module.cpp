// pstat.dll: a process-statistics library that Windows does not ship and
// that programs load when it is installed. This machine has none of its
// counters, so its one export, by ordinal 1, fills nothing and reports
// failure as the library does: the four values are 0 and the result is 0.
#include <windows.h>

#include <platform/module_exports.h>

#include <initializer_list>

namespace {

BOOL WINAPI processStatistics(DWORD /*processId*/, LPCWSTR /*imageName*/, DWORD* value1, DWORD* value2, DWORD* value3,
                              DWORD* value4) {
  for (DWORD* value : {value1, value2, value3, value4})
    if (value) *value = 0;
  return FALSE;
}

}  // namespace

MODULE_EXPORTS({1, nullptr, reinterpret_cast<const void*>(&processStatistics)});
