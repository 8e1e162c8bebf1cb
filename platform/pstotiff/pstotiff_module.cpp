// pstotiff.dll: the outside PostScript-to-TIFF converter, bound by its
// decorated stdcall export names. Every argument is 32 bits wide, as the
// decoration's byte counts say: the conversion handle is a LONG.
//
// _oakGetOption@24 copies an option's text into (text, textSize) with its
// terminator; a buffer too small gets nothing and status -3.
#include <windows.h>

#include <platform/module_exports.h>

#include <cstring>
#include <string>

#include "conversions.h"

namespace {

LONG WINAPI oakBegin() { return pstotiff::beginConversion(); }

LONG WINAPI oakSetOption(LONG handle, LONG id, LONG value1, LONG value2, LPCSTR text1, LPCSTR /*text2*/) {
  return pstotiff::setOption(handle, id, {value1, value2, text1 ? std::string(text1) : std::string()});
}

LONG WINAPI oakGetOption(LONG handle, LONG id, LONG* value1, LONG* value2, LPSTR text, LONG textSize) {
  pstotiff::OptionValue option;
  const LONG status = pstotiff::getOption(handle, id, &option);
  if (status != pstotiff::kDone) return status;
  if (text && (textSize < 0 || option.text.size() >= static_cast<size_t>(textSize))) return pstotiff::kBadValue;
  if (value1) *value1 = option.value1;
  if (value2) *value2 = option.value2;
  if (text) std::memcpy(text, option.text.c_str(), option.text.size() + 1);
  return pstotiff::kDone;
}

LONG WINAPI oakExport(LONG handle) { return pstotiff::exportConversion(handle); }

LONG WINAPI oakEnd(LONG handle) { return pstotiff::endConversion(handle); }

}  // namespace

MODULE_EXPORTS({0, "_oakBegin@0", reinterpret_cast<const void*>(&oakBegin)},
               {0, "_oakSetOption@24", reinterpret_cast<const void*>(&oakSetOption)},
               {0, "_oakGetOption@24", reinterpret_cast<const void*>(&oakGetOption)},
               {0, "_oakExport@4", reinterpret_cast<const void*>(&oakExport)},
               {0, "_oakEnd@4", reinterpret_cast<const void*>(&oakEnd)});
