/*
 * Tests the conversion between SDDL text and binary security descriptors, and the access decisions
 * made from them. Two helpers do the conversions for most tests: one parses text into an owned
 * descriptor, the other turns a descriptor back into text, so a test can compare strings instead
 * of bytes. One test pins the binary layout by offsets and sizes, and the access checks then apply
 * parsed descriptors to tokens or bare identities.
 */
#include <gtest/gtest.h>

#include <platform/access_check.h>
#include <platform/identity.h>

#include <errhandlingapi.h>
#include <handleapi.h>
#include <sddl.h>
#include <securitybaseapi.h>
#include <winerror.h>

#include <pwd.h>

#include <cstring>

#include "test_helpers.h"

using securitytest::LocalPtr;

namespace {

// The pipes' built-in default: read, write and execute for Authenticated
// Users and Administrators, nothing for Anonymous Logon, nothing for Guests.
constexpr const char16_t* kDefaultPipeSddl =
    u"D:(D;OICI;GA;;;AN)(A;OICI;GRGWGX;;;AU)(A;OICI;GRGWGX;;;BA)(A;OICI;;;;BG)";

// The converter allocates the descriptor and the returned pointer frees it with LocalFree. A
// failed parse is only recorded, because ASSERT macros cannot be used in a function that returns a
// value.
LocalPtr<void> descriptorFrom(const char16_t* sddl, ULONG* size = nullptr) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, size))
      << platform::toUtf8(sddl) << " error " << GetLastError();
  return LocalPtr<void>(descriptor);
}

std::u16string textOf(PSECURITY_DESCRIPTOR descriptor, SECURITY_INFORMATION parts) {
  LPWSTR text = nullptr;
  ULONG length = 0;
  EXPECT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, parts, &text, &length));
  LocalPtr<WCHAR> owned(text);
  // The reported length counts the terminating null, so "D:" must give 3.
  EXPECT_EQ(length, platform::wideLength(text) + 1);
  // The return value is copied out of the buffer before the owner above frees it.
  return text;
}

TEST(Sddl, TextsInUseRoundTripUnchanged) {
  const char16_t* texts[] = {
      kDefaultPipeSddl,
      u"D:(A;OICI;GRGWGX;;;SY)",
      u"D:(A;OIIO;RPWPSDRCWDWO;;;SY)(A;;LCSWSDRCWDWO;;;SY)(A;;SWRC;;;WD)",
      u"D:(A;OIIO;RPWPSDRCWDWO;;;SY)(A;;LCSWSDRCWDWO;;;SY)(A;;SWRC;;;WD)(A;OIIO;GA;;;AC)(A;;SWRC;;;AC)(A;CIIO;GX;;;AC)",
      u"D:(A;OIIO;GA;;;CO)(A;CIIO;GX;;;WD)(A;OICIIO;GA;;;BA)(A;;SWRC;;;WD)(A;;LCSWDTSDRCWDWO;;;BA)(A;OIIO;GA;;;AC)"
      u"(A;;SWRC;;;AC)(A;CIIO;GX;;;AC)",
      u"O:BAG:SYD:P(A;;FA;;;BU)(D;;FW;;;BG)(A;;FR;;;S-1-5-21-1-2-3-1001)",
      u"D:",
  };
  for (const char16_t* text : texts) {
    auto descriptor = descriptorFrom(text);
    ASSERT_TRUE(IsValidSecurityDescriptor(descriptor.get()));
    // All three parts are requested, and those a descriptor lacks must leave no trace: "D:" comes
    // back without O: or G:.
    EXPECT_EQ(textOf(descriptor.get(), OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                           DACL_SECURITY_INFORMATION),
              text);
  }
}

TEST(Sddl, OtherSpellingsComeBackCanonicalWithTheSameRights) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  };
  // Codes come out in a fixed order whatever the input order, and a mask is spelled with codes
  // where they cover it. 0xF000C splits into LC 0x4, SW 0x8, SD 0x10000, RC 0x20000, WD 0x40000
  // and WO 0x80000. 0x100000 has no code in the output, so it stays a number and loses its leading
  // zeros. Aliases are accepted in lower case.
  const Case cases[] = {
      {u"D:(A;CIOI;0x1f01ff;;;S-1-5-32-544)", u"D:(A;OICI;FA;;;BA)"},
      {u"D:(A;;0xF000C;;;S-1-5-18)", u"D:(A;;LCSWSDRCWDWO;;;SY)"},
      {u"D:(A;;0x00100000;;;WD)", u"D:(A;;0x100000;;;WD)"},
      {u"D:(A;;RCSW;;;wd)", u"D:(A;;SWRC;;;WD)"},
  };
  for (const auto& c : cases) {
    auto descriptor = descriptorFrom(c.in);
    EXPECT_EQ(textOf(descriptor.get(), DACL_SECURITY_INFORMATION), c.out);
  }
}

TEST(Sddl, SelfRelativeLayoutHasWindowsSizes) {
  ULONG size = 0;
  auto descriptor = descriptorFrom(u"O:SYD:(A;OICI;GA;;;BA)(D;;GW;;;AN)", &size);
  auto* header = static_cast<SECURITY_DESCRIPTOR_RELATIVE*>(descriptor.get());
  EXPECT_EQ(header->Revision, SECURITY_DESCRIPTOR_REVISION);
  EXPECT_EQ(header->Control, SE_SELF_RELATIVE | SE_DACL_PRESENT);
  // Offsets count from the start of the descriptor. The header takes 20 bytes, so the owner SID
  // follows at 20; S-1-5-18 has one subauthority and takes 8 + 4 = 12 bytes, which puts the DACL
  // at 32. A zero offset means the part is absent.
  EXPECT_EQ(header->Owner, 20u);
  EXPECT_EQ(header->Group, 0u);
  EXPECT_EQ(header->Dacl, 20u + 12u);
  // ACL header 8, then two entries of 8 + SID: 8 + 16 and 8 + 12.
  EXPECT_EQ(size, 20u + 12u + 8u + 24u + 20u);

  // Both flags start as the opposite of what is expected, so the call has to write them.
  BOOL present = FALSE, defaulted = TRUE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted));
  EXPECT_TRUE(present);
  EXPECT_FALSE(defaulted);
  // The DACL pointer leads into the descriptor's own block: it must not be freed separately and is
  // valid only while the descriptor lives.
  ASSERT_EQ(reinterpret_cast<BYTE*>(dacl), static_cast<BYTE*>(descriptor.get()) + 32);
  EXPECT_EQ(dacl->AclRevision, ACL_REVISION);
  EXPECT_EQ(dacl->AclSize, 8 + 24 + 20);
  EXPECT_EQ(dacl->AceCount, 2);
  // The first entry begins directly after the 8-byte ACL header.
  auto* first = reinterpret_cast<ACCESS_ALLOWED_ACE*>(dacl + 1);
  EXPECT_EQ(first->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(first->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
  EXPECT_EQ(first->Header.AceSize, 24);
  EXPECT_EQ(first->Mask, static_cast<DWORD>(GENERIC_ALL));
  EXPECT_EQ(securitytest::sidText(&first->SidStart), u"S-1-5-32-544");

  // A DACL placed into an empty absolute descriptor converts the same.
  SECURITY_DESCRIPTOR absolute;
  ASSERT_TRUE(InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&absolute, TRUE, dacl, FALSE));
  EXPECT_EQ(textOf(&absolute, DACL_SECURITY_INFORMATION), u"D:(A;OICI;GA;;;BA)(D;;GW;;;AN)");

  // Without D: there is no DACL at all.
  auto none = descriptorFrom(u"O:BA");
  // An absent DACL is reported by the present flag, not by a failing call. This differs from "D:",
  // which is a DACL with no entries and grants nothing.
  ASSERT_TRUE(GetSecurityDescriptorDacl(none.get(), &present, &dacl, &defaulted));
  EXPECT_FALSE(present);
}

TEST(Sddl, BadTextFailsWithItsError) {
  struct Case {
    const char16_t* text;
    DWORD revision;
    DWORD error;
  };
  // Each row spoils one thing in otherwise valid text. An unknown trustee, in an entry or as
  // owner, gives ERROR_INVALID_SID. The other syntax errors share ERROR_INVALID_PARAMETER: entry
  // type, a missing field (five instead of six), rights, flags, an unclosed entry, a second D: and
  // an unknown section letter.
  const Case cases[] = {
      {u"D:(A;;GA;;;BA)", 2, ERROR_UNKNOWN_REVISION},
      {u"D:(A;;GA;;;XX)", 1, ERROR_INVALID_SID},
      {u"O:QQD:", 1, ERROR_INVALID_SID},
      {u"D:(X;;GA;;;BA)", 1, ERROR_INVALID_PARAMETER},
      {u"D:(A;;GA;;BA)", 1, ERROR_INVALID_PARAMETER},
      {u"D:(A;;ZZ;;;BA)", 1, ERROR_INVALID_PARAMETER},
      {u"D:(A;QQ;GA;;;BA)", 1, ERROR_INVALID_PARAMETER},
      {u"D:(A;;GA;;;BA", 1, ERROR_INVALID_PARAMETER},
      {u"D:(A;;GA;;;BA)D:", 1, ERROR_INVALID_PARAMETER},
      {u"Q:BA", 1, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    SetLastError(0);
    EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.text, c.revision, &descriptor, nullptr))
        << platform::toUtf8(c.text);
    EXPECT_EQ(GetLastError(), c.error) << platform::toUtf8(c.text);
  }
  // The first byte is the revision, and 7 is not a known one. The array is as large as the
  // relative header, so reading the header stays within it.
  BYTE garbage[20] = {7};
  SetLastError(0);
  EXPECT_FALSE(IsValidSecurityDescriptor(garbage));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SECURITY_DESCR));
}

uint32_t daemonUid() {
  passwd* entry = getpwnam("daemon");
  return entry ? entry->pw_uid : 1;
}

TEST(AccessCheck, DefaultPipeSecurityAdmitsAuthenticatedUsersAndRefusesAnonymous) {
  auto descriptor = descriptorFrom(kDefaultPipeSddl);
  const ACCESS_MASK readWrite = GENERIC_READ | GENERIC_WRITE;
  ACCESS_MASK granted = 0;

  HANDLE user = platform::createToken(platform::identityOfUser(daemonUid()));
  EXPECT_TRUE(platform::accessCheck(user, descriptor.get(), readWrite, platform::kFileGenericMapping, &granted));
  // The granted mask comes back in file rights: the generic bits asked for have been mapped and no
  // longer appear.
  EXPECT_EQ(granted, static_cast<ACCESS_MASK>(FILE_GENERIC_READ | FILE_GENERIC_WRITE));
  // Not everything: WRITE_DAC is no one's but the administrators' by other means.
  SetLastError(0);
  EXPECT_FALSE(platform::accessCheck(user, descriptor.get(), WRITE_DAC, platform::kFileGenericMapping));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  HANDLE anonymous = platform::createToken(platform::anonymousIdentity());
  // The deny entry for GA covers READ_CONTROL as well, and MAXIMUM_ALLOWED fails when nothing at
  // all can be granted. On the first pass the mask still holds the user's rights from the check
  // above, so the zero proves that a refusal clears it.
  for (ACCESS_MASK desired : {readWrite, static_cast<ACCESS_MASK>(GENERIC_READ), static_cast<ACCESS_MASK>(READ_CONTROL),
                              static_cast<ACCESS_MASK>(MAXIMUM_ALLOWED)}) {
    SetLastError(0);
    EXPECT_FALSE(platform::accessCheck(anonymous, descriptor.get(), desired, platform::kFileGenericMapping, &granted));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(granted, 0u);
  }
  CloseHandle(user);
  CloseHandle(anonymous);
}

TEST(AccessCheck, DenyEntriesWinWhereverTheyStand) {
  platform::Identity daemon = platform::identityOfUser(daemonUid());
  platform::Identity root = platform::identityOfUser(0);
  struct Case {
    const char16_t* sddl;
    const platform::Identity* who;
    ACCESS_MASK desired;
    bool granted;
  };
  // The SID depends on the uid found at run time, so this text is built here. The string must
  // outlive the table, which keeps only a pointer into it.
  const std::u16string daemonSid = platform::userSidOf(daemon).toString();
  const std::u16string denyDaemonLast = u"D:(A;;GA;;;WD)(D;;GW;;;" + daemonSid + u")";
  // In the first four rows the deny entry follows an entry that allows everyone everything, yet it
  // still wins for the daemon user. Root is untouched because the entry names another SID.
  const Case cases[] = {
      // Generic write includes READ_CONTROL and SYNCHRONIZE, so the deny
      // takes those from generic read too; reading the data stays.
      {denyDaemonLast.c_str(), &daemon, GENERIC_READ, false},
      {denyDaemonLast.c_str(), &daemon, 0x1 /* FILE_READ_DATA */, true},
      {denyDaemonLast.c_str(), &daemon, GENERIC_WRITE, false},
      {denyDaemonLast.c_str(), &root, GENERIC_WRITE, true},
      {u"D:(A;OICIIO;GA;;;WD)", &daemon, GENERIC_READ, false},  // inherit-only: not for the object itself
      {u"D:", &root, GENERIC_READ, false},                       // an empty DACL grants nothing
      {u"O:SY", &daemon, GENERIC_ALL, true},                     // no DACL grants everything
      {u"O:SYD:", &root, READ_CONTROL | WRITE_DAC, true},        // the owner may always read and set the DACL
      {u"D:(A;;GA;;;BA)", &root, GENERIC_ALL, true},
      {u"D:(A;;GA;;;BA)", &daemon, GENERIC_READ, false},
      {u"D:(A;;FR;;;BU)", &daemon, GENERIC_READ, true},
  };
  for (const auto& c : cases) {
    auto parsed = platform::parseSddl(c.sddl);
    ASSERT_TRUE(parsed) << platform::toUtf8(c.sddl);
    EXPECT_EQ(platform::accessCheck(*c.who, *parsed, c.desired, platform::kFileGenericMapping), c.granted)
        << platform::toUtf8(c.sddl) << " uid " << c.who->uid;
  }
}

}  // namespace
