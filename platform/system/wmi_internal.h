#pragma once

#include <objbase.h>

#include <ctime>
#include <string>

namespace platform {

// A new WMI object of the class, with one reference; null for another class.
IUnknown* createWmiObject(REFCLSID clsid);

// A moment as WMI writes it: "yyyymmddHHMMSS.ffffff+zzz", local time with
// its offset from UTC in minutes.
std::u16string wmiDateTime(std::time_t moment);

}  // namespace platform
