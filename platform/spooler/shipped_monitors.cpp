/*
 * Registers the port monitors of one constant table in the registry, each under its own key with
 * its DLL in the Driver value. The same table backs the span given to callers, so a new entry is
 * both listed and registered.
 */
#include <platform/shipped_monitors.h>
#include <winerror.h>
#include <winreg.h>

#include <string>

namespace platform::spooler {
namespace {

constexpr ShippedMonitor kMonitors[] = {
    {u"Standard TCP/IP Port", u"tcpmon.dll"},
    {u"Local Port", u"localmon.dll"},
};

constexpr const char16_t* kMonitorsKey = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\";

bool registerMonitor(const ShippedMonitor& monitor) {
  HKEY key = nullptr;
  const std::u16string path = kMonitorsKey + std::u16string(monitor.name);
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  bool ok = true;
  // A Driver value that already exists stays as it is, so registering again changes nothing.
  if (RegQueryValueExW(key, u"Driver", nullptr, nullptr, nullptr, nullptr) == ERROR_FILE_NOT_FOUND) {
    const std::u16string driver(monitor.driver);
    // REG_SZ sizes are in bytes with the terminator: "tcpmon.dll" takes (10 + 1) * 2 = 22.
    ok = RegSetValueExW(key, u"Driver", 0, REG_SZ, reinterpret_cast<const BYTE*>(driver.c_str()),
                        static_cast<DWORD>((driver.size() + 1) * sizeof(char16_t))) == ERROR_SUCCESS;
  }
  RegCloseKey(key);
  return ok;
}

}  // namespace

std::span<const ShippedMonitor> shippedMonitors() { return kMonitors; }

bool registerShippedMonitors() {
  bool ok = true;
  // The call stands left of && so that a failed monitor does not keep later ones from being
  // registered.
  for (const auto& monitor : kMonitors) ok = registerMonitor(monitor) && ok;
  return ok;
}

}  // namespace platform::spooler
