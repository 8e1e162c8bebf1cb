// pstotiff.dll as the tests script it. Built twice: whole, and without
// _oakGetOption@24 (FAKE_WITHOUT_GET_OPTION) for a converter that lacks an
// entry point.
#include "client/renderprobe/tests/fake_converter.h"

#include <platform/module_exports.h>

#include <cstdio>

namespace {

using fakeconverter::Call;

// State of the loaded module, shared by the entry points and reset together by
// fakeConverterSetScript; it is lost once the module is unloaded.
fakeconverter::Script g_script;
std::vector<Call> g_calls;
std::string g_outputPath;

std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// With the output path "C:\Temp\Kbc1.tmp" the first page becomes "C:\Temp\Kbc10001.tmp". Padding
// to four digits keeps name order equal to page order up to page 9999.
void writePages() {
  const auto dot = g_outputPath.find_last_of('.');
  const std::string title = g_outputPath.substr(0, dot);
  for (size_t i = 0; i < g_script.pages.size(); ++i) {
    char number[24];
    std::snprintf(number, sizeof number, "%04zu", i + 1);
    HANDLE file = CreateFileW(wide(title + number + ".tmp").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, g_script.pages[i].data(), static_cast<DWORD>(g_script.pages[i].size()), &written, nullptr);
    CloseHandle(file);
  }
}

LONG WINAPI oakBegin() {
  g_calls.push_back({"begin"});
  return g_script.begin;
}

LONG WINAPI oakSetOption(LONG handle, LONG id, LONG value1, LONG value2, LPCSTR text1, LPCSTR text2) {
  // Recorded before the handle is checked, so refused calls show up too; a null text is logged as
  // "(null)" to tell it from an empty one.
  g_calls.push_back({"setOption", id, value1, value2, text1 ? text1 : "(null)", text2 ? text2 : "(null)"});
  if (handle != g_script.begin) return -1;
  if (id == 5302 && text1) g_outputPath = text1;
  const auto it = g_script.optionStatus.find(id);
  return it == g_script.optionStatus.end() ? 1 : it->second;
}

#ifndef FAKE_WITHOUT_GET_OPTION
LONG WINAPI oakGetOption(LONG, LONG, LONG*, LONG*, LPSTR, LONG) {
  g_calls.push_back({"getOption"});
  return 1;
}
#endif

LONG WINAPI oakExport(LONG handle) {
  g_calls.push_back({"export"});
  if (handle != g_script.begin) return -1;
  // Pages are written before the scripted status is returned, so a failing export still leaves
  // files for the caller to clean up.
  writePages();
  return g_script.exportStatus;
}

LONG WINAPI oakEnd(LONG) {
  g_calls.push_back({"end"});
  return 1;
}

}  // namespace

extern "C" void fakeConverterSetScript(const fakeconverter::Script* script) {
  g_script = *script;
  g_calls.clear();
  g_outputPath.clear();
}

// Points at the live log, which later calls extend and the next script clears; copy it to keep it.
extern "C" const std::vector<Call>* fakeConverterCalls() { return &g_calls; }

#ifdef FAKE_WITHOUT_GET_OPTION
// With no _oakGetOption@24 here, GetProcAddress returns null for that name and the probe's
// LoadConverter fails.
MODULE_EXPORTS({0, "_oakBegin@0", reinterpret_cast<const void*>(&oakBegin)},
               {0, "_oakSetOption@24", reinterpret_cast<const void*>(&oakSetOption)},
               {0, "_oakExport@4", reinterpret_cast<const void*>(&oakExport)},
               {0, "_oakEnd@4", reinterpret_cast<const void*>(&oakEnd)});
#else
MODULE_EXPORTS({0, "_oakBegin@0", reinterpret_cast<const void*>(&oakBegin)},
               {0, "_oakSetOption@24", reinterpret_cast<const void*>(&oakSetOption)},
               {0, "_oakGetOption@24", reinterpret_cast<const void*>(&oakGetOption)},
               {0, "_oakExport@4", reinterpret_cast<const void*>(&oakExport)},
               {0, "_oakEnd@4", reinterpret_cast<const void*>(&oakEnd)});
#endif
