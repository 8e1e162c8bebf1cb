// renderprobe: counts the pages and the grey pages of one PostScript job for
// the service.
#include <shellapi.h>
#include <windows.h>

#include <Magick++.h>

#include "client/renderprobe/probe_entry.h"

int wmain(int argc, LPWSTR* argv) {
  Magick::InitializeMagick(nullptr);
  return renderprobe::renderProbeMain(argc, argv);
}

int main() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  const int exitCode = wmain(argc, argv);
  LocalFree(argv);
  return exitCode;
}
