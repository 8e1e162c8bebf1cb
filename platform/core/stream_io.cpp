// CreateFileW for device paths and the calls on any stream handle. Files on
// disk are the file facility's; until it is part of the build, opening a
// path that is not a device fails with ERROR_NOT_SUPPORTED.
#include <errhandlingapi.h>
#include <fileapi.h>
#include <platform/devices.h>
#include <platform/paths.h>
#include <platform/stream.h>
#include <platform/text.h>
#include <winerror.h>

namespace {

// Lets a caller set the error and return in one statement.
BOOL failWith(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

// The security attributes and the template handle are ignored. Failure is INVALID_HANDLE_VALUE,
// not null, so callers must test for that value.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
  if (!lpFileName) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const std::u16string_view name(lpFileName, platform::wideLength(lpFileName));
  if (platform::isDevicePath(name))
    return platform::openDevice(name, dwDesiredAccess, dwShareMode, dwCreationDisposition, dwFlagsAndAttributes);
  SetLastError(ERROR_NOT_SUPPORTED);
  return INVALID_HANDLE_VALUE;
}

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  // A null name is passed on as null, so that CreateFileW reports the error and toUtf16 is never
  // given it.
  if (!lpFileName)
    return CreateFileW(nullptr, dwDesiredAccess, dwShareMode, attributes, dwCreationDisposition,
                       dwFlagsAndAttributes, hTemplateFile);
  // Kept in a variable because the pointer passed below must stay valid for the whole call.
  const auto wide = platform::toUtf16(lpFileName);
  return CreateFileW(wide.c_str(), dwDesiredAccess, dwShareMode, attributes, dwCreationDisposition,
                     dwFlagsAndAttributes, hTemplateFile);
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
  DWORD got = 0;
  // Cleared before any check, so that a call refused early reports 0 bytes and not what the
  // caller's variable held.
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  // Tested before the handle: an overlapped call on a bad handle gets ERROR_NOT_SUPPORTED.
  if (lpOverlapped) return failWith(ERROR_NOT_SUPPORTED);
  auto stream = platform::lookupHandleAs<platform::Stream>(hFile);
  if (!stream) return FALSE;
  // A null buffer is accepted with a count of 0, and such a read still reaches the stream.
  if (!lpBuffer && nNumberOfBytesToRead) return failWith(ERROR_INVALID_PARAMETER);
  const bool ok = stream->read(lpBuffer, nNumberOfBytesToRead, &got);
  // Stored on failure too, so bytes counted before the stream failed are not lost to the caller.
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = got;
  return ok ? TRUE : FALSE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
  DWORD written = 0;
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  if (lpOverlapped) return failWith(ERROR_NOT_SUPPORTED);
  auto stream = platform::lookupHandleAs<platform::Stream>(hFile);
  if (!stream) return FALSE;
  // Same rule as in ReadFile: null is an error only when there are bytes to take from it.
  if (!lpBuffer && nNumberOfBytesToWrite) return failWith(ERROR_INVALID_PARAMETER);
  const bool ok = stream->write(lpBuffer, nNumberOfBytesToWrite, &written);
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = written;
  return ok ? TRUE : FALSE;
}

BOOL FlushFileBuffers(HANDLE hFile) {
  auto stream = platform::lookupHandleAs<platform::Stream>(hFile);
  // The null test comes first, so a handle without a stream gives FALSE and flush is not called.
  return stream && stream->flush() ? TRUE : FALSE;
}
