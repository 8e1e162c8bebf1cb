/*
 * Reads and changes a printer's owner and DACL through the named-security functions, against a
 * running spooler. Descriptors are compared as SDDL text, with expected and actual values passing
 * through the same formatter so that spelling differences don't matter. A child process repeats
 * the calls as an ordinary user and reports through its exit code; it looks for a printer named
 * Secured, which the test has to add first.
 */
#include <aclapi.h>
#include <errhandlingapi.h>
#include <gtest/gtest.h>
#include <platform/security_descriptor.h>
#include <sddl.h>
#include <securitybaseapi.h>
#include <winbase.h>
#include <winerror.h>
#include <winspool.h>

#include "spooler_fixture.h"
#include "support/child_process.h"

namespace {

using namespace spoolertest;

// The SDDL of the printer's parts asked for; the error code when it cannot be
// read.
std::u16string securityText(const std::u16string& printer, SECURITY_INFORMATION parts, DWORD* error = nullptr) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  PSID owner = nullptr;
  // owner and dacl point into the descriptor, so that one block is all there is to free.
  const DWORD result = GetNamedSecurityInfoW(printer.c_str(), SE_PRINTER, parts, &owner, nullptr, &dacl, nullptr,
                                             &descriptor);
  if (error) *error = result;
  if (result != ERROR_SUCCESS) return u"";
  // The parts returned must be those asked for: an owner or a DACL that wasn't requested has to
  // stay null.
  EXPECT_EQ(owner != nullptr, (parts & OWNER_SECURITY_INFORMATION) != 0);
  EXPECT_EQ(dacl != nullptr, (parts & DACL_SECURITY_INFORMATION) != 0);
  auto value = platform::readSecurityDescriptor(descriptor);
  LocalFree(descriptor);
  return value ? platform::formatSddl(*value, parts) : u"<invalid>";
}

DWORD setDacl(const std::u16string& printer, const char16_t* sddl) {
  // The text becomes a self-relative descriptor, and dacl then points into bytes, which therefore
  // has to live until the set call returns. The parsed value is used unchecked, so sddl must be
  // valid.
  auto value = platform::parseSddl(sddl);
  auto bytes = platform::selfRelativeBytes(*value);
  PACL dacl = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  GetSecurityDescriptorDacl(bytes.data(), &present, &dacl, &defaulted);
  std::u16string name = printer;
  return SetNamedSecurityInfoW(name.data(), SE_PRINTER, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr);
}

DWORD setOwner(const std::u16string& printer, const char16_t* sid) {
  PSID binary = nullptr;
  ConvertStringSidToSidW(sid, &binary);
  std::u16string name = printer;
  // Kept in a variable because the SID, allocated by the conversion, has to be freed between the
  // call and the return.
  const DWORD result =
      SetNamedSecurityInfoW(name.data(), SE_PRINTER, OWNER_SECURITY_INFORMATION, binary, nullptr, nullptr, nullptr);
  LocalFree(binary);
  return result;
}

// Administrators and the system have two entries each: one for the printer itself and an
// inherit-only one (OIIO) for the objects below it. The creator-owner entry is inherit-only as
// well, and everyone gets just the last entry.
constexpr const char16_t* kDefaultDacl =
    u"D:(A;;LCSWSDRCWDWO;;;BA)(A;OIIO;RPSDRCWDWO;;;BA)(A;;LCSWSDRCWDWO;;;SY)(A;OIIO;RPSDRCWDWO;;;SY)"
    u"(A;OIIO;RPSDRCWDWO;;;CO)(A;;SWRC;;;WD)";

std::u16string canonical(const char16_t* sddl, SECURITY_INFORMATION parts) {
  return platform::formatSddl(*platform::parseSddl(sddl), parts);
}

// A user who is neither administrator nor owner: reads (everyone may read
// the permissions), cannot change them. Exit 0 when that holds.
TEST_CHILD_ROLE(printer_security_as_user) {
  // Exit code 100 means the switch of user failed; 1 to 3 tell which of the checks did.
  if (!testsupport::becomeUser("nobody")) return 100;
  DWORD error = 0;
  if (securityText(u"Secured", DACL_SECURITY_INFORMATION, &error).empty()) return 1;
  if (setDacl(u"Secured", u"D:(A;;GA;;;WD)") != ERROR_ACCESS_DENIED) return 2;
  if (setOwner(u"Secured", u"S-1-1-0") != ERROR_ACCESS_DENIED) return 3;
  return 0;
}

using PrinterSecurity = SpoolerWithMonitors;

TEST_F(PrinterSecurity, ANewPrinterHasTheDefaultDescriptor) {
  // The handle isn't needed: the security functions find the printer by its name.
  ClosePrinter(addPrinter(u"Secured", u"TEST1:"));
  EXPECT_EQ(securityText(u"Secured", OWNER_SECURITY_INFORMATION), u"O:BA");
  EXPECT_EQ(securityText(u"Secured", DACL_SECURITY_INFORMATION), canonical(kDefaultDacl, DACL_SECURITY_INFORMATION));
}

TEST_F(PrinterSecurity, AdministratorsChangeDaclAndOwnerOthersOnlyRead) {
  ClosePrinter(addPrinter(u"Secured", u"TEST1:"));
  // Has to run before the DACL is replaced, since the child's refusals are expected under the
  // default one. The comparison that follows shows that its attempts left no mark.
  EXPECT_EQ(testsupport::runChild("printer_security_as_user"), 0);
  EXPECT_EQ(securityText(u"Secured", DACL_SECURITY_INFORMATION), canonical(kDefaultDacl, DACL_SECURITY_INFORMATION));

  ASSERT_EQ(setDacl(u"Secured", u"D:(A;;SWRC;;;WD)(A;;GA;;;SY)"), static_cast<DWORD>(ERROR_SUCCESS));
  // S-1-5-18 is the system account, which the expected text below writes as SY.
  ASSERT_EQ(setOwner(u"Secured", u"S-1-5-18"), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(securityText(u"Secured", OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION),
            canonical(u"O:SYD:(A;;SWRC;;;WD)(A;;GA;;;SY)", OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION));

  // Level 2 carries the same descriptor.
  HANDLE printer = openPrinter(u"Secured");
  DWORD needed = 0;
  GetPrinterW(printer, 2, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  ASSERT_TRUE(GetPrinterW(printer, 2, buffer.data(), needed, &needed));
  ClosePrinter(printer);
  // pSecurityDescriptor points into buffer, so the buffer has to be kept; the printer handle can
  // be closed before this.
  auto level2 = platform::readSecurityDescriptor(reinterpret_cast<PRINTER_INFO_2W*>(buffer.data())->pSecurityDescriptor);
  ASSERT_TRUE(level2);
  EXPECT_EQ(platform::formatSddl(*level2, DACL_SECURITY_INFORMATION),
            canonical(u"D:(A;;SWRC;;;WD)(A;;GA;;;SY)", DACL_SECURITY_INFORMATION));
}

TEST_F(PrinterSecurity, BadRequests) {
  DWORD error = 0;
  securityText(u"No such printer", DACL_SECURITY_INFORMATION, &error);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
  EXPECT_EQ(setDacl(u"No such printer", u"D:(A;;GA;;;WD)"), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  EXPECT_EQ(GetNamedSecurityInfoW(u"C:\\file", SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                  nullptr, &descriptor),
            static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  ClosePrinter(addPrinter(u"Secured", u"TEST1:"));
  std::u16string name = u"Secured";
  // The flags announce an owner but the pointer is null, which must be refused and not taken as
  // "leave the owner alone".
  EXPECT_EQ(SetNamedSecurityInfoW(name.data(), SE_PRINTER, OWNER_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                  nullptr),
            static_cast<DWORD>(ERROR_INVALID_OWNER));
}

}  // namespace
