// The Windows version, the processor and the system folders, as the machine
// root describes its computer.
#include <errhandlingapi.h>
#include <platform/machine_root.h>
#include <platform/system_settings.h>
#include <platform/text.h>
#include <sysinfoapi.h>
#include <winbase.h>
#include <winerror.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace {

constexpr int kConditionBits = 3;

// Returns the three-bit condition stored for one VER_ type bit. The position of the bit picks the
// slot: VER_BUILDNUMBER is 0x4, so index ends at 2 and the condition sits in bits 6 to 8 of the
// mask. typeBit must be exactly one set bit, because the search ends only on an equal value.
// VerSetConditionMask writes the same layout.
BYTE conditionFor(ULONGLONG mask, DWORD typeBit) {
  int index = 0;
  while ((1u << index) != typeBit) ++index;
  return static_cast<BYTE>((mask >> (index * kConditionBits)) & 0x7);
}

// The system's value is the left operand, so VER_GREATER asks whether the system is newer than the
// wanted value. An empty slot reads as 0 and, like VER_AND and VER_OR, orders nothing, so it ends
// in the default and does not match.
bool compare(ULONGLONG system, ULONGLONG wanted, BYTE condition) {
  switch (condition) {
    case VER_EQUAL:
      return system == wanted;
    case VER_GREATER:
      return system > wanted;
    case VER_GREATER_EQUAL:
      return system >= wanted;
    case VER_LESS:
      return system < wanted;
    case VER_LESS_EQUAL:
      return system <= wanted;
    default:
      return false;
  }
}

// extended may be true only when the caller's structure is an OSVERSIONINFOEXW; the fields after
// the early return lie beyond the end of the smaller structure.
void fillVersion(OSVERSIONINFOW* info, bool extended) {
  const auto v = platform::configuredWindowsVersion();
  info->dwMajorVersion = v.major;
  info->dwMinorVersion = v.minor;
  info->dwBuildNumber = v.build;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  // Clearing the whole array supplies the terminator, since the copy below writes just the
  // characters of the text.
  std::fill(std::begin(info->szCSDVersion), std::end(info->szCSDVersion), u'\0');
  std::copy(v.csdVersion.begin(), v.csdVersion.end(), info->szCSDVersion);
  if (!extended) return;
  auto* ex = reinterpret_cast<OSVERSIONINFOEXW*>(info);
  ex->wServicePackMajor = v.servicePackMajor;
  ex->wServicePackMinor = v.servicePackMinor;
  ex->wSuiteMask = v.suiteMask;
  ex->wProductType = v.productType;
  ex->wReserved = 0;
}

// The caller states which structure it passed through dwOSVersionInfoSize, so the field must be
// set before the call. Another size is refused before anything is written.
bool validSize(const OSVERSIONINFOW* info) {
  return info && (info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOW) ||
                  info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXW));
}

void fillSystemInfo(LPSYSTEM_INFO info, WORD architecture) {
  std::memset(info, 0, sizeof *info);
  info->wProcessorArchitecture = architecture;
  info->dwPageSize = 4096;
  info->dwAllocationGranularity = 65536;
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
  info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(
      platform::processBitness() == 32 ? 0x7FFEFFFFull : 0x7FFFFFFEFFFFull);
  // hardware_concurrency may return 0 when the count is unknown; a computer has at least one
  // processor.
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  info->dwNumberOfProcessors = processors;
  // One bit per processor: 4 processors give (1 << 4) - 1 = 0xF. From 64 on the shift would be as
  // wide as the type, which is undefined, so the full mask is used instead.
  info->dwActiveProcessorMask = processors >= 64 ? ~DWORD_PTR(0) : ((DWORD_PTR(1) << processors) - 1);
  info->dwProcessorType = architecture == PROCESSOR_ARCHITECTURE_INTEL ? 586 : 8664;
}

template <typename Char>
UINT copyOut(const std::u16string& text, Char* buffer, UINT size) {
  // A missing or short buffer is left untouched and the result is the size needed, terminator
  // included; on success the result excludes the terminator. "C:\Windows" has 10 characters: a
  // size of 10 returns 11, while a size of 11 copies the text and returns 10.
  if (!buffer || size <= text.size()) return static_cast<UINT>(text.size() + 1);
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return static_cast<UINT>(text.size());
}

}  // namespace

// Stores the condition in the slot of each type bit set in typeMask. VER_MAJORVERSION (0x2) with
// VER_GREATER_EQUAL (3) has index 1 and shift 3, which adds 0x18. The slot is cleared first, so a
// later call for the same type replaces the condition rather than mixing bits with it.
ULONGLONG VerSetConditionMask(ULONGLONG conditionMask, DWORD typeMask, BYTE condition) {
  for (int index = 0; index < 8; ++index) {
    if (!(typeMask & (1u << index))) continue;
    const int shift = index * kConditionBits;
    conditionMask = (conditionMask & ~(ULONGLONG(0x7) << shift)) | (ULONGLONG(condition & 0x7) << shift);
  }
  return conditionMask;
}

BOOL GetVersionExW(LPOSVERSIONINFOW lpVersionInformation) {
  if (!validSize(lpVersionInformation)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  fillVersion(lpVersionInformation, lpVersionInformation->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXW));
  return TRUE;
}

LONG RtlGetVersion(PRTL_OSVERSIONINFOW lpVersionInformation) {
  // This call reports failure in its return value and leaves the last error alone, unlike
  // GetVersionExW.
  if (!validSize(lpVersionInformation)) return static_cast<LONG>(0xC000000D);  // STATUS_INVALID_PARAMETER
  fillVersion(lpVersionInformation, lpVersionInformation->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXW));
  return 0;
}

// The version fields (major, minor, service pack major, minor) compare as
// one number, most significant first, under the condition of the most
// significant field asked for; the other fields compare on their own.
BOOL VerifyVersionInfoW(LPOSVERSIONINFOEXW lpVersionInformation, DWORD dwTypeMask, DWORDLONG dwlConditionMask) {
  if (!lpVersionInformation || dwTypeMask == 0 || dwlConditionMask == 0) {
    SetLastError(ERROR_BAD_ARGUMENTS);
    return FALSE;
  }
  const auto v = platform::configuredWindowsVersion();
  const auto& want = *lpVersionInformation;
  bool match = true;

  // The order of this array is the order of significance, not of the bit values, and the two
  // arrays below must keep to it.
  const DWORD versionBits[] = {VER_MAJORVERSION, VER_MINORVERSION, VER_SERVICEPACKMAJOR, VER_SERVICEPACKMINOR};
  const ULONGLONG systemParts[] = {v.major, v.minor, v.servicePackMajor, v.servicePackMinor};
  const ULONGLONG wantedParts[] = {want.dwMajorVersion, want.dwMinorVersion, want.wServicePackMajor,
                                   want.wServicePackMinor};
  BYTE versionCondition = 0;
  ULONGLONG system = 0, wanted = 0;
  for (int i = 0; i < 4; ++i) {
    if (!(dwTypeMask & versionBits[i])) continue;
    // The first field asked for that has a condition decides for the whole number; conditions of
    // later fields are not read.
    if (!versionCondition) versionCondition = conditionFor(dwlConditionMask, versionBits[i]);
    // Both numbers take the same fields, 16 bits each, so four fields just fill 64 bits. System
    // 10.0 against wanted 6.1 gives 655360 against 393217: greater, although the minor version 0
    // is below 1.
    system = (system << 16) | (systemParts[i] & 0xFFFF);
    wanted = (wanted << 16) | (wantedParts[i] & 0xFFFF);
  }
  if (versionCondition) match = match && compare(system, wanted, versionCondition);
  if (dwTypeMask & VER_BUILDNUMBER)
    match = match && compare(v.build, want.dwBuildNumber, conditionFor(dwlConditionMask, VER_BUILDNUMBER));
  if (dwTypeMask & VER_PLATFORMID)
    match = match && compare(VER_PLATFORM_WIN32_NT, want.dwPlatformId, conditionFor(dwlConditionMask, VER_PLATFORMID));
  if (dwTypeMask & VER_PRODUCT_TYPE)
    match = match && compare(v.productType, want.wProductType, conditionFor(dwlConditionMask, VER_PRODUCT_TYPE));
  if (dwTypeMask & VER_SUITENAME) {
    const BYTE condition = conditionFor(dwlConditionMask, VER_SUITENAME);
    // With VER_OR one shared suite bit is enough; otherwise the system must have each wanted bit.
    // If 0x0102 is wanted and the system has 0x0100, VER_OR matches and VER_AND does not. A wanted
    // mask of 0 passes the second test and fails the first.
    const bool all = (v.suiteMask & want.wSuiteMask) == want.wSuiteMask;
    const bool any = (v.suiteMask & want.wSuiteMask) != 0;
    match = match && (condition == VER_OR ? any : all);
  }
  if (!match) {
    // This code tells a computer that does not match from a call with bad arguments.
    SetLastError(ERROR_OLD_WIN_VERSION);
    return FALSE;
  }
  return TRUE;
}

void GetNativeSystemInfo(LPSYSTEM_INFO lpSystemInfo) {
  fillSystemInfo(lpSystemInfo, platform::configuredWindowsVersion().architecture);
}

void GetSystemInfo(LPSYSTEM_INFO lpSystemInfo) {
  WORD architecture = platform::configuredWindowsVersion().architecture;
  // A 32-bit process on a 64-bit processor is told it runs on an Intel 32-bit one;
  // GetNativeSystemInfo skips this step and reports the configured architecture.
  if (platform::processBitness() == 32 && architecture == PROCESSOR_ARCHITECTURE_AMD64)
    architecture = PROCESSOR_ARCHITECTURE_INTEL;
  fillSystemInfo(lpSystemInfo, architecture);
}

UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) { return copyOut(u"C:\\Windows\\System32", lpBuffer, uSize); }
// The narrow form shares copyOut; the path is plain ASCII, so each UTF-16 unit fits one char
// unchanged.
UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) { return copyOut(u"C:\\Windows\\System32", lpBuffer, uSize); }
UINT GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize) { return copyOut(u"C:\\Windows", lpBuffer, uSize); }
