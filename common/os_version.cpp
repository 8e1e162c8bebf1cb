/*
 * Finds the Windows version from the version resource of kernel32.dll and, for what that cannot
 * give, by counting a value upward until VerifyVersionInfoW reports equality. getOsVersion joins
 * both ways and falls back to probing major and minor only when the resource cannot be read.
 * Nothing is cached, so each call repeats its probes.
 */
#include "common/os_version.h"

#include <vector>

namespace {

// Serves as the probe's upper bound and as its failure value, so 65535 itself is not tested.
constexpr DWORD kNoMatch = 0xFFFF;

template <typename T>
void store(T* out, T value) {
  if (out) *out = value;
}

}  // namespace

bool getKernel32Version(VS_FIXEDFILEINFO& version) {
  const WCHAR* const kernel32 = u"kernel32.dll";
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(kernel32, &handle);
  if (size == 0) return false;
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(kernel32, handle, size, block.data())) return false;
  void* fixed = nullptr;
  UINT length = 0;
  // The root block is a pointer into `block`, so the structure is copied out before the vector is
  // freed.
  if (!VerQueryValueW(block.data(), u"\\", &fixed, &length) || length < sizeof(VS_FIXEDFILEINFO)) return false;
  version = *static_cast<const VS_FIXEDFILEINFO*>(fixed);
  return true;
}

bool osVersionFieldEquals(DWORD value, DWORD mask) {
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof info;
  switch (mask) {
    case VER_MINORVERSION: info.dwMinorVersion = value; break;
    case VER_MAJORVERSION: info.dwMajorVersion = value; break;
    case VER_BUILDNUMBER: info.dwBuildNumber = value; break;
    case VER_PLATFORMID: info.dwPlatformId = value; break;
    case VER_SERVICEPACKMINOR: info.wServicePackMinor = static_cast<WORD>(value); break;
    case VER_SERVICEPACKMAJOR: info.wServicePackMajor = static_cast<WORD>(value); break;
    case VER_SUITENAME: info.wSuiteMask = static_cast<WORD>(value); break;
    case VER_PRODUCT_TYPE: info.wProductType = static_cast<BYTE>(value); break;
    default: return false;
  }
  // One mask names both the field and its condition; the switch has already turned away combined
  // masks.
  return VerifyVersionInfoW(&info, mask, VerSetConditionMask(0, mask, VER_EQUAL)) != FALSE;
}

DWORD probeOsVersionField(DWORD mask) {
  for (DWORD value = 0; value < kNoMatch; ++value)
    if (osVersionFieldEquals(value, mask)) return value;
  return kNoMatch;
}

bool getOsVersion(DWORD* major, DWORD* minor, WORD* servicePackMajor, WORD* servicePackMinor,
                  WORD* processorArchitecture, BYTE* productType) {
  SYSTEM_INFO system{};
  GetNativeSystemInfo(&system);
  store(processorArchitecture, system.wProcessorArchitecture);

  DWORD majorVersion = kNoMatch, minorVersion = kNoMatch;
  VS_FIXEDFILEINFO kernel32{};
  if (getKernel32Version(kernel32)) {
    // The high word is the major version and the low word the minor: 0x00060001 gives 6 and 1.
    majorVersion = HIWORD(kernel32.dwProductVersionMS);
    minorVersion = LOWORD(kernel32.dwProductVersionMS);
  } else {
    majorVersion = probeOsVersionField(VER_MAJORVERSION);
    minorVersion = probeOsVersionField(VER_MINORVERSION);
  }
  store(major, majorVersion);
  store(minor, minorVersion);
  // A file version carries no service pack: probing finds it, so that a
  // Windows XP with service pack 3 is known as one.
  store(servicePackMajor, static_cast<WORD>(probeOsVersionField(VER_SERVICEPACKMAJOR)));
  store(servicePackMinor, static_cast<WORD>(probeOsVersionField(VER_SERVICEPACKMINOR)));
  // A probe without a match is narrowed here from 65535 to 255, and the return value does not
  // reflect it.
  store(productType, static_cast<BYTE>(probeOsVersionField(VER_PRODUCT_TYPE)));
  return majorVersion != kNoMatch && minorVersion != kNoMatch;
}
