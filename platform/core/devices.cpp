/*
 * Opens a device path: pipe paths go to the pipe client, others fail with ERROR_FILE_NOT_FOUND;
 * share mode and creation disposition are ignored.
 */
#include <errhandlingapi.h>
#include <platform/devices.h>
#include <winerror.h>

namespace platform {

HANDLE openDevice(std::u16string_view path, DWORD desiredAccess, DWORD /*shareMode*/, DWORD /*creationDisposition*/,
                  DWORD flagsAndAttributes) {
  if (isPipePath(path)) return openPipeClient(path, desiredAccess, flagsAndAttributes);
  SetLastError(ERROR_FILE_NOT_FOUND);
  return INVALID_HANDLE_VALUE;
}

}  // namespace platform
