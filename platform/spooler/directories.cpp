// GetPrinterDriverDirectoryW and GetPrintProcessorDirectoryW: the spooler
// names (and creates) the folders for the environment asked for.
#include <errhandlingapi.h>
#include <platform/buffer_packer.h>
#include <platform/spooler_protocol.h>
#include <winerror.h>
#include <winspool.h>

namespace {

// Shared body of both calls, which differ in the operation code they send. The level is checked
// before the spooler is asked, and needed is written by the packer at the end, so the earlier
// failures leave it untouched.
BOOL getDirectory(platform::spooler::Op op, LPWSTR name, LPWSTR environment, DWORD level, LPBYTE buffer, DWORD size,
                  LPDWORD needed) {
  if (level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  platform::WireWriter request;
  request.u32(op).optionalText(name).optionalText(environment);
  auto reply = platform::spooler::call(request);
  if (!reply.ok) {
    SetLastError(reply.error);
    return FALSE;
  }
  platform::WireReader results(reply.payload);
  const std::u16string folder = results.text();
  // A level-1 answer is the bare text, with no structure in front.
  platform::BufferPacker packer(buffer, size, 0);
  // The returned pointer has nowhere to go at this level. A buffer that is too short shows in
  // finish, which still reports the full size in bytes: a folder of 20 characters needs 42.
  packer.addText(folder);
  return packer.finish(needed);
}

}  // namespace

BOOL GetPrinterDriverDirectoryW(LPWSTR name, LPWSTR environment, DWORD level, LPBYTE driverDirectory, DWORD bufferSize,
                                LPDWORD needed) {
  return getDirectory(platform::spooler::kOpGetPrinterDriverDirectory, name, environment, level, driverDirectory,
                      bufferSize, needed);
}

BOOL GetPrintProcessorDirectoryW(LPWSTR name, LPWSTR environment, DWORD level, LPBYTE directory, DWORD bufferSize,
                                 LPDWORD needed) {
  return getDirectory(platform::spooler::kOpGetPrintProcessorDirectory, name, environment, level, directory,
                      bufferSize, needed);
}
