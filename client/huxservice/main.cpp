// velmorasrv: the service program.
#include <shellapi.h>
#include <windows.h>

#include "client/huxservice/service_entry.h"

int wmain(int argc, LPWSTR* argv) { return client::serviceProgramMain(argc, argv); }

int main() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  const int exitCode = wmain(argc, argv);
  // CommandLineToArgvW allocates the array and its strings as one block, so this single call frees
  // both.
  LocalFree(argv);
  return exitCode;
}
