// The computer's names: the machine root's settings, else the host's.
#include <errhandlingapi.h>
#include <platform/system_settings.h>
#include <platform/text.h>
#include <sysinfoapi.h>
#include <winbase.h>
#include <winerror.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace {

std::string hostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

// The host's own name: its first DNS label.
std::string dnsHostName() {
  const auto name = hostName();
  return name.substr(0, name.find('.'));
}

std::string dnsDomain() {
  auto configured = platform::systemSetting("dnsdomain");
  if (!configured.empty()) return configured;
  const auto name = hostName();
  const auto dot = name.find('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// NetBIOS names are upper case and at most 15 characters.
std::u16string netbiosName() {
  auto name = platform::systemSetting("computername");
  if (name.empty()) name = dnsHostName();
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
  return platform::toUtf16(name.substr(0, MAX_COMPUTERNAME_LENGTH));
}

std::u16string nameOf(COMPUTER_NAME_FORMAT format) {
  const auto configured = platform::systemSetting("computername");
  const std::string host = configured.empty() ? dnsHostName() : configured;
  const std::string domain = dnsDomain();
  switch (format) {
    case ComputerNameNetBIOS:
    case ComputerNamePhysicalNetBIOS:
      return netbiosName();
    case ComputerNameDnsHostname:
    case ComputerNamePhysicalDnsHostname:
      return platform::toUtf16(host);
    case ComputerNameDnsDomain:
    case ComputerNamePhysicalDnsDomain:
      return platform::toUtf16(domain);
    default:
      return platform::toUtf16(domain.empty() ? host : host + "." + domain);
  }
}

// The size protocol of the computer-name calls: too small a buffer fails
// with `tooSmall` and the size needed (with the NUL); success gives the
// length without it.
template <typename Char>
BOOL copyName(const std::u16string& name, Char* buffer, LPDWORD size, DWORD tooSmall) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!buffer || *size <= name.size()) {
    *size = static_cast<DWORD>(name.size() + 1);
    SetLastError(tooSmall);
    return FALSE;
  }
  std::copy(name.begin(), name.end(), buffer);
  buffer[name.size()] = 0;
  *size = static_cast<DWORD>(name.size());
  return TRUE;
}

}  // namespace

BOOL GetComputerNameW(LPWSTR lpBuffer, LPDWORD nSize) {
  return copyName(netbiosName(), lpBuffer, nSize, ERROR_BUFFER_OVERFLOW);
}

BOOL GetComputerNameA(LPSTR lpBuffer, LPDWORD nSize) {
  return copyName(netbiosName(), lpBuffer, nSize, ERROR_BUFFER_OVERFLOW);
}

BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT NameType, LPWSTR lpBuffer, LPDWORD nSize) {
  if (NameType < ComputerNameNetBIOS || NameType >= ComputerNameMax) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return copyName(nameOf(NameType), lpBuffer, nSize, ERROR_MORE_DATA);
}
