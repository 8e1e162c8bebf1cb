// The threads that watch the held jobs in the background: the test print
// (a small job registered with the server at a fixed interval), the
// server-contact watchdog (a job whose server stays silent goes to the
// follow-print decision), and the job-exists check (jobs the server has
// forgotten are dropped). Start-up starts them; each waits on the service's
// stop between its rounds and ends with the stop, before the service object
// goes. (The job folder scan, run once at start, is CHUXService::scanJobFolder.)
#pragma once

#include <windows.h>

namespace client {

// Each takes a new std::shared_ptr<ThreadParameters> as its parameter and
// deletes it.
DWORD WINAPI threadTestPrint(LPVOID parameter);
DWORD WINAPI threadMonitorServerContactTimeout(LPVOID parameter);
DWORD WINAPI threadJobExistOnServerCheck(LPVOID parameter);

// The text of a test print: 64 bytes, no line end.
inline constexpr char kTestPrintText[] = "Velmora TEST print (should not be printed on a physical printer)";

}  // namespace client
