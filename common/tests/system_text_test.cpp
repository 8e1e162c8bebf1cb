// Pipe security, error texts and the boot time.
#include "common/boot_time.h"
#include "common/pipe_security.h"
#include "common/windows_error.h"

#include <platform/access_check.h>
#include <platform/identity.h>

#include <objbase.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <pwd.h>

#include <regex>
#include <thread>

namespace {

// Renders only the DACL, so owner and group never appear in the compared text. A failed conversion
// is recorded as a test failure and gives empty text. The system allocates the string, hence
// LocalFree.
std::u16string sddlOf(PSECURITY_DESCRIPTOR descriptor) {
  LPWSTR text = nullptr;
  EXPECT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                                   DACL_SECURITY_INFORMATION, &text, nullptr));
  std::u16string result = text ? text : u"";
  LocalFree(text);
  return result;
}

bool mayReadAndWrite(const platform::Identity& who, PSECURITY_DESCRIPTOR descriptor) {
  // Access is judged from a token of the given identity, so the test need not change its own user.
  // The mapping turns the generic rights into file rights, and reading and writing are requested
  // together.
  HANDLE token = platform::createToken(who);
  const bool granted = platform::accessCheck(token, descriptor, GENERIC_READ | GENERIC_WRITE,
                                             platform::kFileGenericMapping);
  CloseHandle(token);
  return granted;
}

TEST(PipeSecurity, DefaultAdmitsAuthenticatedUsersAndRefusesAnonymousLogon) {
  SECURITY_ATTRIBUTES attributes{};
  // Empty SDDL text selects the default descriptor. The ASSERTs stop the test before a missing
  // descriptor is used below.
  ASSERT_TRUE(makePipeSecurityAttributes(&attributes, u""));
  ASSERT_NE(attributes.lpSecurityDescriptor, nullptr);
  EXPECT_EQ(sddlOf(attributes.lpSecurityDescriptor), kDefaultPipeSddl);
  EXPECT_TRUE(mayReadAndWrite(platform::identityOfUser(getpwnam("daemon")->pw_uid), attributes.lpSecurityDescriptor));
  EXPECT_TRUE(mayReadAndWrite(platform::identityOfUser(0), attributes.lpSecurityDescriptor));
  EXPECT_FALSE(mayReadAndWrite(platform::anonymousIdentity(), attributes.lpSecurityDescriptor));
  // The descriptor belongs to the caller after success and is released with LocalFree.
  LocalFree(attributes.lpSecurityDescriptor);
}

TEST(PipeSecurity, AConfiguredSddlRoundTripsAndBadTextBuildsNothing) {
  SECURITY_ATTRIBUTES attributes{};
  // Only SY, the local system account, is granted anything. User 0 is admitted below and so counts
  // as that account, while daemon is not.
  ASSERT_TRUE(makePipeSecurityAttributes(&attributes, u"D:(A;OICI;GRGWGX;;;SY)"));
  EXPECT_EQ(sddlOf(attributes.lpSecurityDescriptor), u"D:(A;OICI;GRGWGX;;;SY)");
  EXPECT_TRUE(mayReadAndWrite(platform::identityOfUser(0), attributes.lpSecurityDescriptor));
  EXPECT_FALSE(mayReadAndWrite(platform::identityOfUser(getpwnam("daemon")->pw_uid), attributes.lpSecurityDescriptor));
  LocalFree(attributes.lpSecurityDescriptor);

  SECURITY_ATTRIBUTES untouched{};
  // XX is no valid right, so the text cannot be parsed. A null target is refused with false as
  // well.
  EXPECT_FALSE(makePipeSecurityAttributes(&untouched, u"D:(A;;XX;;;SY)"));
  EXPECT_FALSE(makePipeSecurityAttributes(nullptr, u""));
}

std::string systemMessage(DWORD code) {
  char buffer[512] = {};
  // IGNORE_INSERTS leaves placeholders such as %1 as they are, since no arguments are supplied for
  // them. A code without text returns 0 characters, which makes the result empty.
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                                 sizeof buffer, nullptr);
  return std::string(buffer, n);
}

TEST(WindowsError, PrefixCodeAndTheSystemsMessageUncut) {
  EXPECT_EQ(formatWindowsError("Unable get MachineSID", 5),
            "Unable get MachineSID, error code: 5: " + systemMessage(5) + "\n");
  // The system's own line break is kept, so the formatted error ends with "\r\n" and then another
  // "\n".
  EXPECT_EQ(systemMessage(5), "Access is denied.\r\n");
  // A code printed with more characters than the cut allowed for keeps the
  // whole message.
  const DWORD hresult = 0x80070005;
  // The code is printed as a signed number: 0x80070005 is 2147942405, and minus 4294967296 that is
  // -2147024891.
  EXPECT_EQ(formatWindowsError("Unable get MachineGUID", hresult),
            "Unable get MachineGUID, error code: -2147024891: " + systemMessage(hresult) + "\n");
  // No text for the code: the message part is empty.
  EXPECT_EQ(formatWindowsError("x", 0x2FFFFFFF), "x, error code: 805306367: \n");
}

TEST(BootTime, WmiTextOfTheLastStart) {
  std::string first, second;
  // COM lives per thread: run where it was never initialised.
  std::thread([&] { first = getLastBootUpTime(); second = getLastBootUpTime(); }).join();
  // The WMI form of a time: fourteen digits of date and time, six of microseconds, then the signed
  // offset from UTC in minutes.
  EXPECT_TRUE(std::regex_match(first, std::regex(R"(\d{14}\.\d{6}[+-]\d{3})"))) << first;
  EXPECT_EQ(second, first);  // COM was ended after each call

  std::string withCom;
  // This thread initialises COM itself before asking. Joining at once keeps the captured
  // references valid.
  std::thread([&] {
    CoInitialize(nullptr);
    withCom = getLastBootUpTime();
    CoUninitialize();
  }).join();
  EXPECT_EQ(withCom, "");  // a thread with COM already is refused
}

}  // namespace
