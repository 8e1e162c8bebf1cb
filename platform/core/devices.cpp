#include <errhandlingapi.h>
#include <platform/devices.h>
#include <platform/text.h>
#include <winerror.h>

namespace platform {
namespace {

bool isSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// "\\.\pipe\..." in any case, with either separator.
bool isPipePath(std::u16string_view path) {
  return path.size() >= 9 && isSeparator(path[0]) && isSeparator(path[1]) && path[2] == u'.' &&
         isSeparator(path[3]) && equalsNoCase(path.substr(4, 4), u"pipe") && isSeparator(path[8]);
}

}  // namespace

HANDLE openDevice(std::u16string_view path, DWORD desiredAccess, DWORD /*shareMode*/, DWORD /*creationDisposition*/,
                  DWORD flagsAndAttributes) {
  if (isPipePath(path)) return openPipeClient(path, desiredAccess, flagsAndAttributes);
  SetLastError(ERROR_FILE_NOT_FOUND);
  return INVALID_HANDLE_VALUE;
}

}  // namespace platform
