// A page probe that connects to the pipe it is given and never writes, for
// the time-out of the probe client.
#include <shellapi.h>
#include <windows.h>

#include <string>

int main() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc < 2) return 0;
  HANDLE pipe = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // Its process id beside it, for the test to see it ended.
  const std::string id = std::to_string(GetCurrentProcessId());
  HANDLE note = CreateFileW(u"C:\\silent\\pid.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(note, id.data(), static_cast<DWORD>(id.size()), &written, nullptr);
  CloseHandle(note);
  Sleep(INFINITE);
  CloseHandle(pipe);
  return 0;
}
