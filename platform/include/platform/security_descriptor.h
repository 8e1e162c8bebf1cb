// Security descriptors as values, for the stand-in's own use: the SDDL
// conversions, the access check and the facilities that keep descriptors
// (pipes, the spooler's printers) read and write them through this form.
#pragma once

#include <platform/sid.h>

#include <winnt.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct Ace {
  BYTE type = ACCESS_ALLOWED_ACE_TYPE;  // or ACCESS_DENIED_ACE_TYPE
  BYTE flags = 0;
  ACCESS_MASK mask = 0;
  Sid sid;
  friend bool operator==(const Ace&, const Ace&) = default;
};

struct SecurityDescriptor {
  WORD control = 0;  // SE_DACL_PROTECTED and the like; presence is below
  std::optional<Sid> owner;
  std::optional<Sid> group;
  std::optional<std::vector<Ace>> dacl;  // none: no DACL (everyone may do anything)
  friend bool operator==(const SecurityDescriptor&, const SecurityDescriptor&) = default;
};

// The descriptor behind a pointer to either form (absolute or
// self-relative); nothing when it is not a valid descriptor.
std::optional<SecurityDescriptor> readSecurityDescriptor(const void* descriptor);
// The self-relative binary form.
std::vector<BYTE> selfRelativeBytes(const SecurityDescriptor& descriptor);

// An ACL's binary form: the allow and deny entries of one (others are
// skipped); nothing when it is not a valid ACL. And back: aclSize(aces)
// bytes written at `out`.
std::optional<std::vector<Ace>> readAcl(const void* acl);
size_t aclSize(const std::vector<Ace>& aces);
void writeAcl(const std::vector<Ace>& aces, BYTE* out);

// SDDL text of revision 1: O:, G: and D: with A and D entries. Nothing
// (with the Win32 error in *error) for text it cannot read.
std::optional<SecurityDescriptor> parseSddl(std::u16string_view text, DWORD* error = nullptr);
// The canonical text: the parts asked for (OWNER_, GROUP_, DACL_SECURITY_
// INFORMATION), rights as letters where letters cover the mask, else hex.
std::u16string formatSddl(const SecurityDescriptor& descriptor, SECURITY_INFORMATION parts);

}  // namespace platform
