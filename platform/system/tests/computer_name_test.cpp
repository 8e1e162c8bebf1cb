/*
 * Checks the computer name calls against the machine settings. The NetBIOS form is upper-cased,
 * and a name taken from the host is cut to 15 characters, while the DNS forms keep their case.
 * Sizes are first asked for with a null buffer, then the call is repeated with enough room.
 */
#include <errhandlingapi.h>
#include <gtest/gtest.h>
#include <platform/system_settings.h>
#include <platform/text.h>
#include <sysinfoapi.h>
#include <winbase.h>
#include <winerror.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace {

TEST(ComputerName, SizeProtocolOfGetComputerNameW) {
  platform::setSystemSetting("computername", "workstation-07x");
  DWORD size = 0;
  SetLastError(0);
  EXPECT_FALSE(GetComputerNameW(nullptr, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
  EXPECT_EQ(size, 16u);  // with the NUL

  WCHAR name[16];
  // One short of the 16 needed: the 15 characters would fit but not their NUL, so the call fails
  // and reports the need again.
  size = 15;
  EXPECT_FALSE(GetComputerNameW(name, &size));
  EXPECT_EQ(size, 16u);
  size = 16;
  ASSERT_TRUE(GetComputerNameW(name, &size));
  EXPECT_EQ(size, 15u);  // without the NUL
  EXPECT_EQ(std::u16string(name), u"WORKSTATION-07X");

  char narrow[16];
  // The success above left 15 here, so the full buffer size has to be set again.
  size = 16;
  ASSERT_TRUE(GetComputerNameA(narrow, &size));
  EXPECT_STREQ(narrow, "WORKSTATION-07X");
}

TEST(ComputerName, DefaultIsTheHostNameUpperCasedAndCut) {
  platform::setSystemSetting("computername", "");
  char host[256] = {};
  // One byte less than the zeroed array, so the name stays terminated even when it is cut.
  gethostname(host, sizeof host - 1);
  // Without a dot find gives npos, and the first substr keeps the whole name.
  std::string expected = std::string(host).substr(0, std::string(host).find('.')).substr(0, 15);
  std::transform(expected.begin(), expected.end(), expected.begin(), [](unsigned char c) { return std::toupper(c); });
  WCHAR name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  ASSERT_TRUE(GetComputerNameW(name, &size));
  EXPECT_EQ(platform::toUtf8(name), expected);
}

TEST(ComputerName, DnsFormsKeepTheirCase) {
  platform::setSystemSetting("computername", "Ws-07");
  platform::setSystemSetting("dnsdomain", "corp.example");
  struct Case {
    COMPUTER_NAME_FORMAT format;
    std::u16string name;
  };
  const Case cases[] = {
      {ComputerNameNetBIOS, u"WS-07"},
      {ComputerNameDnsHostname, u"Ws-07"},
      {ComputerNameDnsDomain, u"corp.example"},
      {ComputerNameDnsFullyQualified, u"Ws-07.corp.example"},
      {ComputerNamePhysicalDnsFullyQualified, u"Ws-07.corp.example"},
  };
  for (const auto& c : cases) {
    DWORD size = 0;
    SetLastError(0);
    EXPECT_FALSE(GetComputerNameExW(c.format, nullptr, &size));
    // This call reports a short buffer as ERROR_MORE_DATA, not ERROR_BUFFER_OVERFLOW. For
    // Ws-07.corp.example, 18 characters, it asks for 19.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(size, c.name.size() + 1);
    std::u16string buffer(size, u'\0');
    ASSERT_TRUE(GetComputerNameExW(c.format, buffer.data(), &size));
    EXPECT_EQ(size, c.name.size());
    EXPECT_EQ(buffer.substr(0, size), c.name);
  }
  DWORD size = 10;
  WCHAR buffer[10];
  SetLastError(0);
  // ComputerNameMax marks the end of the enumeration and is no format, so it is refused despite
  // the buffer.
  EXPECT_FALSE(GetComputerNameExW(ComputerNameMax, buffer, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
