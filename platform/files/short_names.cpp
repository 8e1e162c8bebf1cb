// GetShortPathNameW: no file system here keeps 8.3 names, so an existing
// path is its own short form.
#include <errhandlingapi.h>
#include <fileapi.h>
#include <platform/text.h>
#include <winerror.h>

#include <cerrno>
#include <cstring>

#include "file_errors.h"

using namespace platform::files;

DWORD GetShortPathNameW(LPCWSTR lpszLongPath, LPWSTR lpszShortPath, DWORD cchBuffer) {
  if (!lpszLongPath) return failWith(ERROR_INVALID_PARAMETER);
  auto host = resolve(lpszLongPath);
  if (!host) return 0;
  struct stat status = {};
  if (stat(host->c_str(), &status) != 0) return fail(errno, *host);
  const size_t length = platform::wideLength(lpszLongPath);
  if (!lpszShortPath || cchBuffer < length + 1) return static_cast<DWORD>(length + 1);
  std::memmove(lpszShortPath, lpszLongPath, (length + 1) * sizeof(WCHAR));
  return static_cast<DWORD>(length);
}
