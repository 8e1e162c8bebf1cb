/*
 * Checks the spooler's directory calls: the path for each environment, the size protocol, the
 * errors for bad arguments and the error without a spooler. A SpoolerProcess in the test's scope
 * supplies the server the calls go to.
 */
#include <errhandlingapi.h>
#include <gtest/gtest.h>
#include <winerror.h>
#include <winspool.h>

#include <vector>

#include "support/platform_process.h"

namespace {

TEST(SpoolerDirectories, DriverDirectoryFollowsTheEnvironmentWithTheSizeProtocol) {
  testsupport::SpoolerProcess spooler;
  DWORD needed = 0;
  EXPECT_FALSE(GetPrinterDriverDirectoryW(nullptr, nullptr, 1, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  const std::u16string expected = u"C:\\Windows\\System32\\spool\\drivers\\x64";
  // The size is in bytes with the terminator: (37 + 1) * 2 = 76.
  EXPECT_EQ(needed, (expected.size() + 1) * 2);
  std::vector<BYTE> buffer(needed);
  ASSERT_TRUE(GetPrinterDriverDirectoryW(nullptr, nullptr, 1, buffer.data(), needed, &needed));
  EXPECT_EQ(std::u16string(reinterpret_cast<WCHAR*>(buffer.data())), expected);

  WCHAR x86[] = u"Windows NT x86";
  // The x86 path is three characters longer and needs 82 bytes, so the 76-byte buffer is too
  // small. This call is there to update needed for the resize.
  ASSERT_TRUE(GetPrinterDriverDirectoryW(nullptr, x86, 1, buffer.data(), needed, &needed) ||
              GetLastError() == ERROR_INSUFFICIENT_BUFFER);
  buffer.resize(needed);
  ASSERT_TRUE(GetPrinterDriverDirectoryW(nullptr, x86, 1, buffer.data(), needed, &needed));
  EXPECT_EQ(std::u16string(reinterpret_cast<WCHAR*>(buffer.data())),
            u"C:\\Windows\\System32\\spool\\drivers\\W32X86");
}

TEST(SpoolerDirectories, BadArgumentsFailWithTheirErrors) {
  testsupport::SpoolerProcess spooler;
  BYTE buffer[512];
  DWORD needed = 0;
  WCHAR unknown[] = u"Windows 3.1";
  // The buffer is ample here, so a size error cannot hide the one under test.
  EXPECT_FALSE(GetPrinterDriverDirectoryW(nullptr, unknown, 1, buffer, sizeof buffer, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ENVIRONMENT));
  EXPECT_FALSE(GetPrintProcessorDirectoryW(nullptr, nullptr, 2, buffer, sizeof buffer, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
}

TEST(SpoolerDirectories, NoSpoolerRunningIsAnRpcError) {
  // No SpoolerProcess is made in this test, so the call finds no server.
  BYTE buffer[512];
  DWORD needed = 0;
  EXPECT_FALSE(GetPrinterDriverDirectoryW(nullptr, nullptr, 1, buffer, sizeof buffer, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
}

}  // namespace
