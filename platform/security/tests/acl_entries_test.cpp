/*
 * Tests SetEntriesInAclW by applying one explicit entry to a DACL parsed from SDDL and comparing
 * the outcome with an expected DACL. Both sides go through readAcl and formatSddl, so they are
 * compared as uniform text and not byte by byte. The LocalPtr objects own the blocks into which
 * the raw ACL and SID pointers lead, and must outlive their use.
 */
#include <aclapi.h>
#include <gtest/gtest.h>
#include <platform/security_descriptor.h>
#include <sddl.h>
#include <securitybaseapi.h>
#include <winerror.h>

#include "test_helpers.h"

namespace {

using securitytest::LocalPtr;

// The DACL of an SDDL text, as a LocalAlloc'ed descriptor that owns it.
struct Dacl {
  explicit Dacl(const char16_t* sddl) {
    PSECURITY_DESCRIPTOR d = nullptr;
    EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &d, nullptr));
    descriptor.reset(d);
    BOOL present = FALSE, defaulted = FALSE;
    // The ACL pointer leads into the descriptor block, so it is valid only while this object
    // lives.
    GetSecurityDescriptorDacl(d, &present, &acl, &defaulted);
  }
  LocalPtr<void> descriptor;
  PACL acl = nullptr;
};

std::u16string daclText(PACL acl) {
  platform::SecurityDescriptor d;
  d.dacl = platform::readAcl(acl);
  return platform::formatSddl(d, DACL_SECURITY_INFORMATION);
}

EXPLICIT_ACCESS_W entry(ACCESS_MODE mode, DWORD rights, DWORD inheritance, const char16_t* sid,
                        LocalPtr<void>& holder) {
  PSID binary = nullptr;
  EXPECT_TRUE(ConvertStringSidToSidW(sid, &binary));
  // The entry only points to the SID, so the caller's holder has to live as long as the entry is
  // used.
  holder.reset(binary);
  EXPLICIT_ACCESS_W e{};
  e.grfAccessPermissions = rights;
  e.grfAccessMode = mode;
  e.grfInheritance = inheritance;
  e.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  e.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  // With TRUSTEE_IS_SID this field carries a SID pointer despite its string type.
  e.Trustee.ptstrName = static_cast<LPWSTR>(binary);
  return e;
}

TEST(SetEntriesInAcl, EachModeOnAnExistingList) {
  struct Case {
    const char* what;
    ACCESS_MODE mode;
    DWORD rights, inheritance;
    const char16_t* sid;
    const char16_t* expected;
  };
  // Everyone has a plain entry and Administrators an inherit-only one. A plain grant therefore
  // merges for the former, 0x8 | 0x20000 = 0x20008, but adds a second entry for the latter.
  const char16_t* old = u"D:(A;;0x8;;;WD)(A;OIIO;0xf0010;;;BA)";
  const Case cases[] = {
      {"grant merges into the same inheritance", GRANT_ACCESS, 0x20000, 0, u"S-1-1-0",
       u"D:(A;;0x20008;;;WD)(A;OIIO;0xf0010;;;BA)"},
      {"grant with other inheritance adds an entry", GRANT_ACCESS, 0xF000C, 0, u"S-1-5-32-544",
       u"D:(A;;0x8;;;WD)(A;OIIO;0xf0010;;;BA)(A;;0xf000c;;;BA)"},
      {"set replaces the trustee's entries", SET_ACCESS, 0x8, 0, u"S-1-5-32-544", u"D:(A;;0x8;;;WD)(A;;0x8;;;BA)"},
      {"deny stands first", DENY_ACCESS, 0x8, 0, u"S-1-5-32-546",
       u"D:(D;;0x8;;;BG)(A;;0x8;;;WD)(A;OIIO;0xf0010;;;BA)"},
      {"revoke removes the trustee", REVOKE_ACCESS, 0, 0, u"S-1-1-0", u"D:(A;OIIO;0xf0010;;;BA)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Dacl before(old);
    LocalPtr<void> sid;
    EXPLICIT_ACCESS_W e = entry(c.mode, c.rights, c.inheritance, c.sid, sid);
    PACL result = nullptr;
    ASSERT_EQ(SetEntriesInAclW(1, &e, before.acl, &result), static_cast<DWORD>(ERROR_SUCCESS));
    // The new list is a separate block that the caller has to free.
    LocalPtr<void> owned(result);
    // Compared through the canonical text of the list of the expected one.
    Dacl expected(c.expected);
    EXPECT_EQ(daclText(result), daclText(expected.acl));
  }
}

TEST(SetEntriesInAcl, FromNoListAndBadInput) {
  LocalPtr<void> sid;
  EXPLICIT_ACCESS_W e = entry(GRANT_ACCESS, 0x8, NO_INHERITANCE, u"S-1-1-0", sid);
  PACL result = nullptr;
  // Without an old list the result holds just the new entry.
  ASSERT_EQ(SetEntriesInAclW(1, &e, nullptr, &result), static_cast<DWORD>(ERROR_SUCCESS));
  LocalPtr<void> owned(result);
  Dacl expected(u"D:(A;;0x8;;;WD)");
  EXPECT_EQ(daclText(result), daclText(expected.acl));

  EXPECT_EQ(SetEntriesInAclW(1, &e, nullptr, nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPLICIT_ACCESS_W named = e;
  named.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
  named.Trustee.ptstrName = const_cast<LPWSTR>(u"no such account anywhere");
  EXPECT_EQ(SetEntriesInAclW(1, &named, nullptr, &result), static_cast<DWORD>(ERROR_NONE_MAPPED));
  // An ACL starts with its revision, and 9 is not a valid one.
  BYTE garbage[16] = {9};
  EXPECT_EQ(SetEntriesInAclW(1, &e, reinterpret_cast<PACL>(garbage), &result), static_cast<DWORD>(ERROR_INVALID_ACL));
}

}  // namespace
