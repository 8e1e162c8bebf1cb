// The running Windows' version, as the client reports it to the server: the
// major and minor version of the system's own kernel32.dll, and the service
// pack and product type by asking VerifyVersionInfoW value by value, which
// answers truly also where GetVersionExW is told to report an older Windows.
#pragma once

#include <windows.h>

// The fixed file information of "kernel32.dll" as the loader finds it; false
// when the file has no readable version information.
bool getKernel32Version(VS_FIXEDFILEINFO& version);

// Whether Windows' field of one VerifyVersionInfoW mask (VER_MINORVERSION,
// VER_MAJORVERSION, VER_BUILDNUMBER, VER_PLATFORMID, VER_SERVICEPACKMINOR,
// VER_SERVICEPACKMAJOR, VER_SUITENAME, VER_PRODUCT_TYPE) equals the value;
// false for any other mask.
bool osVersionFieldEquals(DWORD value, DWORD mask);

// The first value from 0 to 65534 that the field equals; 65535 when none
// does.
DWORD probeOsVersionField(DWORD mask);

// Fills each out value that is not null: major and minor from kernel32's
// product version, else by probing; the service pack and the product type by
// probing; the processor architecture of the machine. False when major and
// minor could not be had by either way.
bool getOsVersion(DWORD* major, DWORD* minor, WORD* servicePackMajor, WORD* servicePackMinor,
                  WORD* processorArchitecture, BYTE* productType);
