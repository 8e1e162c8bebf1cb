// When the computer last started, as WMI reports it.
#pragma once

#include <string>

// The LastBootUpTime of Win32_OperatingSystem, a WMI date-time text
// ("yyyymmddHHMMSS.ffffff+UUU"), in UTF-8; empty on any failure, also when
// the calling thread has COM initialised already. COM is initialised on the
// calling thread for the call only.
std::string getLastBootUpTime();
