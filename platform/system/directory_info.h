#pragma once

#include <objbase.h>

namespace platform {

// A new directory-information object (ADSystemInfo), with one reference;
// null for another class.
IUnknown* createDirectoryInfoObject(REFCLSID clsid);

}  // namespace platform
