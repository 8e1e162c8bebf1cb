/*
 * These tests call registerShippedMonitors and read back, through driverOf, the Driver value each
 * monitor has in the registry. The first also loads every listed library and looks for its entry
 * point, then registers again to show that a repeat keeps the values. The second puts another
 * driver in a monitor's key beforehand and expects registration to leave it there.
 */
#include <errhandlingapi.h>
#include <gtest/gtest.h>
#include <libloaderapi.h>
#include <platform/shipped_monitors.h>
#include <platform/text.h>
#include <winerror.h>
#include <winreg.h>
#include <winsplp.h>

#include <string>

namespace {

const std::u16string kMonitors = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\";

// The two markers cannot equal a library name, so a failed comparison shows whether the key or its
// value was missing.
std::u16string driverOf(const std::u16string& monitor) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kMonitors + monitor).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return u"<no key>";
  WCHAR value[MAX_PATH] = {};
  DWORD size = sizeof value;
  const LONG status = RegQueryValueExW(key, u"Driver", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
  // The key is closed before the status is looked at, so both outcomes release it.
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? std::u16string(value) : u"<no value>";
}

TEST(ShippedMonitors, AreRegisteredWithLibrariesThatLoadAsMonitors) {
  ASSERT_TRUE(platform::spooler::registerShippedMonitors());
  EXPECT_EQ(driverOf(u"Standard TCP/IP Port"), u"tcpmon.dll");
  EXPECT_EQ(driverOf(u"Local Port"), u"localmon.dll");
  for (const auto& monitor : platform::spooler::shippedMonitors()) {
    const std::u16string driver(monitor.driver);
    // Each library must load by its bare name and by its full path in the system folder.
    for (const std::u16string& name : {driver, u"C:\\Windows\\System32\\" + driver}) {
      HMODULE module = LoadLibraryW(name.c_str());
      ASSERT_NE(module, nullptr) << platform::toUtf8(name) << ": " << GetLastError();
      // A host finds a monitor by this export, so a library that loads without it would be no use.
      EXPECT_NE(GetProcAddress(module, "InitializePrintMonitor2"), nullptr);
      FreeLibrary(module);
    }
  }
  EXPECT_EQ(LoadLibraryW(u"C:\\Windows\\tcpmon.dll"), nullptr);  // only the system folder holds them
  ASSERT_TRUE(platform::spooler::registerShippedMonitors());  // a second start changes nothing
  EXPECT_EQ(driverOf(u"Local Port"), u"localmon.dll");
}

TEST(ShippedMonitors, KeepAMonitorRegisteredInTheirPlace) {
  HKEY key = nullptr;
  // RegCreateKeyExW opens the key when it already exists, so the test does not depend on whether
  // another one registered the monitors first.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (kMonitors + u"Standard TCP/IP Port").c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string wrapper = u"wrapper.dll";
  RegSetValueExW(key, u"Driver", 0, REG_SZ, reinterpret_cast<const BYTE*>(wrapper.c_str()),
                 static_cast<DWORD>((wrapper.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
  // This has to come after the key is written, since the test is about a value that is already
  // there.
  ASSERT_TRUE(platform::spooler::registerShippedMonitors());
  EXPECT_EQ(driverOf(u"Standard TCP/IP Port"), u"wrapper.dll");
}

}  // namespace
