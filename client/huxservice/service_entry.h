// The service program's entry points.
#pragma once

#include <windows.h>

namespace client {

// "-z" runs in the foreground, "/?" prints the usage, "-is" and "-ds"
// register and remove the service; anything else goes to the dispatcher.
int serviceProgramMain(int argc, LPWSTR* argv);
void WINAPI serviceControlHandler(DWORD control);
int registerService();  // 1 on success, 0 on failure
int deleteService();

}  // namespace client
