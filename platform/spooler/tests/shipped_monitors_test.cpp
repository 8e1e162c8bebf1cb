#include <gtest/gtest.h>
#include <platform/paths.h>
#include <platform/shipped_monitors.h>
#include <winerror.h>
#include <winreg.h>

#include <filesystem>
#include <string>

namespace {

std::u16string driverOf(const std::u16string& monitor) {
  HKEY key = nullptr;
  const std::u16string path = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\" + monitor;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return u"<no key>";
  WCHAR value[MAX_PATH] = {};
  DWORD size = sizeof value;
  const LONG status = RegQueryValueExW(key, u"Driver", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? std::u16string(value) : u"<no value>";
}

TEST(ShippedMonitors, AreRegisteredAndFoundInTheSystemFolder) {
  ASSERT_TRUE(platform::spooler::installShippedMonitors());
  EXPECT_EQ(driverOf(u"Standard TCP/IP Port"), u"tcpmon.dll");
  EXPECT_EQ(driverOf(u"Local Port"), u"localmon.dll");
  for (const auto& monitor : platform::spooler::shippedMonitors()) {
    const auto file = platform::hostPath(u"C:\\Windows\\System32\\" + std::u16string(monitor.driver));
    EXPECT_TRUE(std::filesystem::is_regular_file(*file)) << file->string();
  }
  ASSERT_TRUE(platform::spooler::installShippedMonitors());  // a second start changes nothing
}

TEST(ShippedMonitors, KeepAMonitorRegisteredInTheirPlace) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port",
                            0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string wrapper = u"wrapper.dll";
  RegSetValueExW(key, u"Driver", 0, REG_SZ, reinterpret_cast<const BYTE*>(wrapper.c_str()),
                 static_cast<DWORD>((wrapper.size() + 1) * 2));
  RegCloseKey(key);
  ASSERT_TRUE(platform::spooler::installShippedMonitors());
  EXPECT_EQ(driverOf(u"Standard TCP/IP Port"), u"wrapper.dll");
  EXPECT_TRUE(std::filesystem::exists(*platform::hostPath(u"C:\\Windows\\System32\\tcpmon.dll")));
}

}  // namespace
