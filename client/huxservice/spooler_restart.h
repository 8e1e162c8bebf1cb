// Restarting the print spooler through the service control manager, so that
// it reads again what was written into its registry keys behind its back.
// Every printer on the computer is interrupted while it runs.
#pragma once

#include <windows.h>

#include <chrono>

// The longest each of the stop and the start may take, read from the
// machine key's DWORD `SpoolerRestartTimeout` (seconds; missing or 0: 60 s).
std::chrono::milliseconds spoolerRestartTimeout();

// Stops the service "Spooler" (its state polled every 100 ms until it has
// stopped), waits 500 ms, starts it, polls every 500 ms while it is starting
// and then sends it SERVICE_CONTROL_PARAMCHANGE. False when the service cannot be
// reached, does not stop or does not start within the time-out.
bool restartSpooler(std::chrono::milliseconds timeout);
