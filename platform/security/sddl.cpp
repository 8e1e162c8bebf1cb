// SDDL text and the binary security descriptor forms.
#include <platform/security_descriptor.h>
#include <platform/text.h>

#include <errhandlingapi.h>
#include <sddl.h>
#include <securitybaseapi.h>
#include <winbase.h>
#include <winerror.h>

#include <charconv>
#include <cstring>
#include <utility>

#include "security_internal.h"

namespace platform {
namespace {

// Converts security descriptors between SDDL text, the in-memory SecurityDescriptor and the binary
// layouts, and implements the Win32 calls built on these conversions. Text passes through
// SddlReader into a SecurityDescriptor and on to selfRelativeBytes; the way back runs through
// readSecurityDescriptor and formatSddl. Parser and formatter share the code tables, so a change
// to a table can affect both directions. Parts that are absent stay empty optionals, which keeps a
// missing DACL distinct from a DACL without entries. The exported functions report failure through
// SetLastError and a FALSE result.
struct SidAlias {
  const char16_t* code;
  Sid (*sid)();
};

// Searched by code when parsing and by SID when formatting. Codes here match without regard to
// case, unlike the right and flag codes. WD means everyone in this table but WRITE_DAC in kRights;
// the field being read decides which table applies.
const SidAlias kSidAliases[] = {
    {u"AN", wellknown::anonymousLogon},  {u"AU", wellknown::authenticatedUsers},
    {u"BA", wellknown::administrators},  {u"BG", wellknown::guests},
    {u"BU", wellknown::users},           {u"PU", wellknown::powerUsers},
    {u"SY", wellknown::localSystem},     {u"WD", wellknown::everyone},
    {u"CO", wellknown::creatorOwner},    {u"AC", wellknown::allApplicationPackages},
};

struct RightCode {
  const char16_t* code;
  ACCESS_MASK mask;
};

// Single rights in the order the canonical text lists them.
const RightCode kRights[] = {
    {u"GA", GENERIC_ALL}, {u"GR", GENERIC_READ}, {u"GW", GENERIC_WRITE}, {u"GX", GENERIC_EXECUTE},
    {u"CC", 0x1},         {u"DC", 0x2},          {u"LC", 0x4},           {u"SW", 0x8},
    {u"RP", 0x10},        {u"WP", 0x20},         {u"DT", 0x40},          {u"LO", 0x80},
    {u"CR", 0x100},       {u"SD", DELETE},       {u"RC", READ_CONTROL},  {u"WD", WRITE_DAC},
    {u"WO", WRITE_OWNER},
};

// Whole sets that the text names with one code, written only when the mask
// is exactly the set.
const RightCode kRightSets[] = {
    {u"FA", FILE_ALL_ACCESS}, {u"FR", FILE_GENERIC_READ}, {u"FW", FILE_GENERIC_WRITE}, {u"FX", FILE_GENERIC_EXECUTE},
    {u"KA", 0xF003F},         {u"KR", 0x20019},           {u"KW", 0x20006},            {u"KX", 0x20019},
};

struct FlagCode {
  const char16_t* code;
  BYTE flag;
};

// formatAce writes flags in this order, while the parser accepts them in any order.
const FlagCode kAceFlags[] = {
    {u"OI", OBJECT_INHERIT_ACE}, {u"CI", CONTAINER_INHERIT_ACE}, {u"NP", NO_PROPAGATE_INHERIT_ACE},
    {u"IO", INHERIT_ONLY_ACE},   {u"ID", INHERITED_ACE},
};

// Returns 0 for an unknown code; readDacl passes only the three codes handled here.
WORD daclControl(std::u16string_view code) {
  if (code == u"P") return SE_DACL_PROTECTED;
  if (code == u"AI") return SE_DACL_AUTO_INHERITED;
  if (code == u"AR") return SE_DACL_AUTO_INHERIT_REQ;
  return 0;
}

// Consumes text_ from the front: each part reader removes what it has used, so read() finds the
// next "X:" prefix at position 0. The object is good for one read, since the text is used up. It
// keeps a view, so the caller's text must outlive it.
class SddlReader {
 public:
  explicit SddlReader(std::u16string_view text) : text_(text) {}

  // Parts may come in any order, but each at most once: a second O: finds owner already set and
  // fails. Empty text succeeds and gives a descriptor with no parts.
  std::optional<SecurityDescriptor> read() {
    SecurityDescriptor descriptor;
    while (!text_.empty()) {
      if (text_.size() < 2 || text_[1] != u':') return failure(ERROR_INVALID_PARAMETER);
      char16_t part = text_[0];
      text_.remove_prefix(2);
      bool ok = false;
      switch (part) {
        case u'O': ok = !descriptor.owner && readSidPart(descriptor.owner); break;
        case u'G': ok = !descriptor.group && readSidPart(descriptor.group); break;
        case u'D': ok = !descriptor.dacl && readDacl(descriptor); break;
        default: break;  // S: (audit entries) is not read by this stand-in
      }
      // error_ is set only where a SID failed to parse; other syntax errors leave it 0 and become
      // ERROR_INVALID_PARAMETER.
      if (!ok) return failure(error_ ? error_ : ERROR_INVALID_PARAMETER);
    }
    return descriptor;
  }

  DWORD error() const { return error_; }

 private:
  // Keeps the first error recorded, so a specific code is not overwritten by a general one.
  std::nullopt_t failure(DWORD error) {
    if (!error_) error_ = error;
    return std::nullopt;
  }

  // Up to the next part ("X:") or the end; a SID text never holds ':'.
  bool readSidPart(std::optional<Sid>& target) {
    // Stops one character before a colon, because that character is the next part's letter. In
    // "BAG:SY" the colon is at index 3, so end is 2 and the SID text is "BA".
    size_t end = 0;
    while (end < text_.size() && !(end + 1 < text_.size() && text_[end + 1] == u':')) ++end;
    auto sid = sidFromSddlString(text_.substr(0, end));
    if (!sid) {
      error_ = ERROR_INVALID_SID;
      return false;
    }
    target = *sid;
    text_.remove_prefix(end);
    return true;
  }

  // Reads the control flags, then the parenthesised entries. "D:" with nothing after it still sets
  // descriptor.dacl, to an empty list, which is not the same as having no DACL.
  bool readDacl(SecurityDescriptor& descriptor) {
    std::vector<Ace> aces;
    // Flags end at an entry, at the next part or at the end of the text. For "PG:SY" the P is
    // taken as a flag, and then "G:" stops the loop.
    while (!text_.empty() && text_.front() != u'(' && !(text_.size() > 1 && text_[1] == u':')) {
      bool matched = false;
      for (const char16_t* code : {u"AR", u"AI", u"P"}) {
        std::u16string_view c(code);
        if (text_.substr(0, c.size()) == c) {
          descriptor.control |= daclControl(c);
          text_.remove_prefix(c.size());
          matched = true;
          break;
        }
      }
      if (!matched) return false;
    }
    // Anything left after the last entry goes back to read(), which accepts it only as the start
    // of another part; a flag placed after an entry is therefore an error.
    while (!text_.empty() && text_.front() == u'(') {
      size_t close = text_.find(u')');
      if (close == std::u16string_view::npos) return false;
      auto ace = readAce(text_.substr(1, close - 1));
      if (!ace) return false;
      aces.push_back(*ace);
      text_.remove_prefix(close + 1);
    }
    descriptor.dacl = std::move(aces);
    return true;
  }

  // An entry has six fields: type, flags, rights, two GUIDs and the SID. "A;;GA;;;SY" splits into
  // "A", "", "GA", "", "" and "SY". Empty flags or rights are accepted and add no bits, but both
  // GUID fields have to be empty.
  std::optional<Ace> readAce(std::u16string_view body) {
    std::vector<std::u16string_view> fields;
    for (size_t start = 0;;) {
      size_t semi = body.find(u';', start);
      // The last field has no semicolon after it; passing npos as the count takes the rest of the
      // text.
      fields.push_back(body.substr(start, semi == std::u16string_view::npos ? semi : semi - start));
      if (semi == std::u16string_view::npos) break;
      start = semi + 1;
    }
    if (fields.size() != 6) return std::nullopt;
    Ace ace;
    if (fields[0] == u"A") ace.type = ACCESS_ALLOWED_ACE_TYPE;
    else if (fields[0] == u"D") ace.type = ACCESS_DENIED_ACE_TYPE;
    else return std::nullopt;
    if (!readCodes(fields[1], [&](std::u16string_view code) {
          for (const auto& flag : kAceFlags)
            if (code == flag.code) return ace.flags |= flag.flag, true;
          return false;
        }))
      return std::nullopt;
    auto mask = readRights(fields[2]);
    if (!mask) return std::nullopt;
    ace.mask = *mask;
    // Object entries (OA, OD) are the only ones with GUIDs.
    if (!fields[3].empty() || !fields[4].empty()) return std::nullopt;
    auto sid = sidFromSddlString(fields[5]);
    if (!sid) {
      error_ = ERROR_INVALID_SID;
      return std::nullopt;
    }
    ace.sid = *sid;
    return ace;
  }

  // Two-letter codes one after another.
  template <typename Accept>
  static bool readCodes(std::u16string_view text, Accept accept) {
    // Rejects an odd length before any code is looked up. Empty text passes without calling
    // accept.
    if (text.size() % 2) return false;
    for (size_t i = 0; i < text.size(); i += 2)
      if (!accept(text.substr(i, 2))) return false;
    return true;
  }

  // Takes either one hexadecimal number or a run of codes, not a mixture. Codes are combined with
  // OR, so "GRGW" yields both generic rights, and repeating a code changes nothing.
  static std::optional<ACCESS_MASK> readRights(std::u16string_view text) {
    if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
      // from_chars does not accept a 0x prefix, so it is cut off first. A value wider than 32
      // bits, such as 0x1FFFFFFFF, fails through ec, and trailing characters fail through end. A
      // bare "0x" is too short for this branch and is rejected as an unknown code.
      std::string digits = toUtf8(text.substr(2));
      ACCESS_MASK mask = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mask, 16);
      if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
      return mask;
    }
    ACCESS_MASK mask = 0;
    bool ok = readCodes(text, [&](std::u16string_view code) {
      for (const auto& right : kRights)
        if (code == right.code) return mask |= right.mask, true;
      for (const auto& set : kRightSets)
        if (code == set.code) return mask |= set.mask, true;
      return false;
    });
    if (!ok) return std::nullopt;
    return mask;
  }

  std::u16string_view text_;
  DWORD error_ = 0;
};

// Tries a single file-set code first, then a list of single rights, then hexadecimal. A mask of 0
// gives empty text, which readRights turns back into 0.
std::u16string formatRights(ACCESS_MASK mask) {
  // Only the first four entries, FA, FR, FW and FX, are used for output, so their position in
  // kRightSets matters. The K codes are understood when parsing but written as single rights:
  // 0x20019 becomes "CCSWRPRC".
  for (const auto& set : {kRightSets[0], kRightSets[1], kRightSets[2], kRightSets[3]})
    if (mask == set.mask) return set.code;
  std::u16string text;
  ACCESS_MASK left = mask;
  for (const auto& right : kRights) {
    if ((left & right.mask) == right.mask) {
      text += right.code;
      left &= ~right.mask;
    }
  }
  // Bits left over have no code, so the partial text is dropped and the whole mask is written as a
  // number. For example 0x100001 matches CC for the low bit, but 0x100000 remains, and the result
  // is "0x100001".
  if (left == 0) return text;
  char hex[16];
  auto [end, ec] = std::to_chars(hex, hex + sizeof hex, mask, 16);
  return u"0x" + toUtf16(std::string(hex, end));
}

std::u16string formatAce(const Ace& ace) {
  std::u16string text = u"(";
  text += ace.type == ACCESS_DENIED_ACE_TYPE ? u"D" : u"A";
  text += u';';
  for (const auto& flag : kAceFlags)
    if (ace.flags & flag.flag) text += flag.code;
  // The three semicolons end the rights field and enclose the two empty GUID fields, giving the
  // six fields that readAce demands.
  text += u';' + formatRights(ace.mask) + u";;;" + sddlStringForSid(ace.sid) + u')';
  return text;
}

}  // namespace

// The binary forms.

size_t aclSize(const std::vector<Ace>& aces) {
  // SidStart is a placeholder for the first four bytes of the SID, so its offset is used and not
  // the struct size, which would count those bytes twice. One entry for everyone, whose SID takes
  // 12 bytes, needs 8 + 8 + 12 = 28 bytes.
  size_t size = sizeof(ACL);
  for (const auto& ace : aces) size += offsetof(ACCESS_ALLOWED_ACE, SidStart) + ace.sid.length();
  return size;
}

// The caller must provide at least aclSize(aces) bytes at out. Entries are written in the order
// given; sorting them is the caller's job. Allow and deny entries have the same layout, so one
// struct serves for both.
void writeAcl(const std::vector<Ace>& aces, BYTE* out) {
  auto* acl = reinterpret_cast<ACL*>(out);
  *acl = ACL{ACL_REVISION, 0, static_cast<WORD>(aclSize(aces)), static_cast<WORD>(aces.size()), 0};
  BYTE* next = out + sizeof(ACL);
  for (const auto& ace : aces) {
    auto* entry = reinterpret_cast<ACCESS_ALLOWED_ACE*>(next);
    WORD size = static_cast<WORD>(offsetof(ACCESS_ALLOWED_ACE, SidStart) + ace.sid.length());
    entry->Header = ACE_HEADER{ace.type, ace.flags, size};
    entry->Mask = ace.mask;
    ace.sid.writeTo(&entry->SidStart);
    next += size;
  }
}

// Returns nothing when a header is malformed or an entry does not fit in AclSize. Entries other
// than plain allow and deny are stepped over and do not appear in the result. The pointer itself
// must not be null.
std::optional<std::vector<Ace>> readAcl(const void* pointer) {
  const auto* in = static_cast<const BYTE*>(pointer);
  ACL acl;
  // Copying the headers out avoids relying on the alignment of the input.
  std::memcpy(&acl, in, sizeof acl);
  if ((acl.AclRevision != ACL_REVISION && acl.AclRevision != ACL_REVISION_DS) || acl.AclSize < sizeof(ACL))
    return std::nullopt;
  std::vector<Ace> aces;
  size_t offset = sizeof(ACL);
  for (WORD i = 0; i < acl.AceCount; ++i) {
    if (offset + sizeof(ACE_HEADER) > acl.AclSize) return std::nullopt;
    ACE_HEADER header;
    std::memcpy(&header, in + offset, sizeof header);
    // The size must cover its own header and end inside the ACL, since it also decides where the
    // next entry is read.
    if (header.AceSize < sizeof(ACE_HEADER) || offset + header.AceSize > acl.AclSize) return std::nullopt;
    if (header.AceType == ACCESS_ALLOWED_ACE_TYPE || header.AceType == ACCESS_DENIED_ACE_TYPE) {
      // The 8 is the fixed start of a SID: revision, subauthority count and the six-byte
      // authority. It must be present before the SID's own length can be worked out.
      if (header.AceSize < offsetof(ACCESS_ALLOWED_ACE, SidStart) + 8) return std::nullopt;
      Ace ace;
      ace.type = header.AceType;
      ace.flags = header.AceFlags;
      std::memcpy(&ace.mask, in + offset + sizeof(ACE_HEADER), sizeof(ACCESS_MASK));
      auto sid = Sid::fromBinary(in + offset + offsetof(ACCESS_ALLOWED_ACE, SidStart));
      if (!sid || offsetof(ACCESS_ALLOWED_ACE, SidStart) + sid->length() > header.AceSize) return std::nullopt;
      ace.sid = *sid;
      aces.push_back(ace);
    }
    offset += header.AceSize;
  }
  return aces;
}


// Aliases are tried first; other text goes to Sid::parse.
std::optional<Sid> sidFromSddlString(std::u16string_view text) {
  for (const auto& alias : kSidAliases)
    if (equalsNoCase(text, alias.code)) return alias.sid();
  return Sid::parse(text);
}

std::u16string sddlStringForSid(const Sid& sid) {
  for (const auto& alias : kSidAliases)
    if (alias.sid() == sid) return alias.code;
  return sid.toString();
}

// error may be null and is written only on failure, where it is always nonzero.
std::optional<SecurityDescriptor> parseSddl(std::u16string_view text, DWORD* error) {
  SddlReader reader(text);
  auto descriptor = reader.read();
  if (!descriptor && error) *error = reader.error() ? reader.error() : ERROR_INVALID_PARAMETER;
  return descriptor;
}

// Writes only parts that are both requested in parts and present in the descriptor. The control
// flags belong to the D: part, so they are left out when the DACL is not written.
std::u16string formatSddl(const SecurityDescriptor& descriptor, SECURITY_INFORMATION parts) {
  std::u16string text;
  if ((parts & OWNER_SECURITY_INFORMATION) && descriptor.owner) text += u"O:" + sddlStringForSid(*descriptor.owner);
  if ((parts & GROUP_SECURITY_INFORMATION) && descriptor.group) text += u"G:" + sddlStringForSid(*descriptor.group);
  if ((parts & DACL_SECURITY_INFORMATION) && descriptor.dacl) {
    text += u"D:";
    if (descriptor.control & SE_DACL_PROTECTED) text += u"P";
    if (descriptor.control & SE_DACL_AUTO_INHERIT_REQ) text += u"AR";
    if (descriptor.control & SE_DACL_AUTO_INHERITED) text += u"AI";
    for (const auto& ace : *descriptor.dacl) text += formatAce(ace);
  }
  return text;
}

// Works in two passes: offsets are assigned first, then the buffer is allocated at its final size
// and filled. With a 16-byte owner and a 12-byte group, the 20-byte header puts the owner at 20,
// the group at 36 and the DACL at 48.
std::vector<BYTE> selfRelativeBytes(const SecurityDescriptor& descriptor) {
  size_t size = sizeof(SECURITY_DESCRIPTOR_RELATIVE);
  SECURITY_DESCRIPTOR_RELATIVE header{};
  header.Revision = SECURITY_DESCRIPTOR_REVISION;
  // SE_DACL_PRESENT is cleared here and set again below only if there is a DACL, so the bit
  // follows the data and not the stored control value.
  header.Control = static_cast<WORD>(SE_SELF_RELATIVE | (descriptor.control & ~SE_DACL_PRESENT));
  auto place = [&size](size_t length) {
    size_t at = size;
    size += length;
    return static_cast<DWORD>(at);
  };
  // An offset of 0 means the part is absent. The header occupies position 0, so a real part cannot
  // get that offset.
  if (descriptor.owner) header.Owner = place(descriptor.owner->length());
  if (descriptor.group) header.Group = place(descriptor.group->length());
  if (descriptor.dacl) {
    header.Control |= SE_DACL_PRESENT;
    header.Dacl = place(aclSize(*descriptor.dacl));
  }
  std::vector<BYTE> bytes(size);
  std::memcpy(bytes.data(), &header, sizeof header);
  if (descriptor.owner) descriptor.owner->writeTo(bytes.data() + header.Owner);
  if (descriptor.group) descriptor.group->writeTo(bytes.data() + header.Group);
  if (descriptor.dacl) writeAcl(*descriptor.dacl, bytes.data() + header.Dacl);
  return bytes;
}

// Accepts both binary forms and copies what they hold, so the result does not depend on the input
// staying alive. A null pointer, a wrong revision or a part that cannot be read gives no
// descriptor.
std::optional<SecurityDescriptor> readSecurityDescriptor(const void* pointer) {
  if (!pointer) return std::nullopt;
  auto* bytes = static_cast<const BYTE*>(pointer);
  if (bytes[0] != SECURITY_DESCRIPTOR_REVISION) return std::nullopt;
  WORD control;
  // Both forms begin with revision, a padding byte and the control word, so control can be read
  // before the form is known.
  std::memcpy(&control, bytes + 2, sizeof control);
  const BYTE* owner = nullptr;
  const BYTE* group = nullptr;
  const BYTE* dacl = nullptr;
  // The self-relative form stores offsets from its own start, while the absolute form stores real
  // pointers.
  if (control & SE_SELF_RELATIVE) {
    SECURITY_DESCRIPTOR_RELATIVE header;
    std::memcpy(&header, bytes, sizeof header);
    if (header.Owner) owner = bytes + header.Owner;
    if (header.Group) group = bytes + header.Group;
    if ((control & SE_DACL_PRESENT) && header.Dacl) dacl = bytes + header.Dacl;
  } else {
    SECURITY_DESCRIPTOR header;
    std::memcpy(&header, bytes, sizeof header);
    owner = static_cast<const BYTE*>(header.Owner);
    group = static_cast<const BYTE*>(header.Group);
    if (control & SE_DACL_PRESENT) dacl = reinterpret_cast<const BYTE*>(header.Dacl);
  }
  SecurityDescriptor descriptor;
  // Only the three flags that SDDL can express are kept; presence of the DACL is carried by the
  // optional.
  descriptor.control = control & (SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED | SE_DACL_AUTO_INHERIT_REQ);
  // The assignment happens inside the condition: a part that is referenced but unreadable rejects
  // the whole descriptor, while an absent one is skipped.
  if (owner && !(descriptor.owner = Sid::fromBinary(owner))) return std::nullopt;
  if (group && !(descriptor.group = Sid::fromBinary(group))) return std::nullopt;
  // A DACL present but null grants everyone everything, as no DACL does.
  if (dacl && !(descriptor.dacl = readAcl(dacl))) return std::nullopt;
  return descriptor;
}

}  // namespace platform

namespace {

// Lets a failing path set the last error and return in one statement; false converts to FALSE.
bool fail(DWORD error) {
  SetLastError(error);
  return false;
}

}  // namespace

BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR StringSecurityDescriptor, DWORD StringSDRevision,
                                                          PSECURITY_DESCRIPTOR* SecurityDescriptor,
                                                          PULONG SecurityDescriptorSize) {
  if (!StringSecurityDescriptor || !SecurityDescriptor) return fail(ERROR_INVALID_PARAMETER);
  if (StringSDRevision != SDDL_REVISION_1) return fail(ERROR_UNKNOWN_REVISION);
  DWORD error = 0;
  auto descriptor = platform::parseSddl(StringSecurityDescriptor, &error);
  if (!descriptor) return fail(error);
  auto bytes = platform::selfRelativeBytes(*descriptor);
  // The bytes are self-contained, with offsets instead of pointers, so a plain copy into the block
  // is valid. The caller releases it with LocalFree.
  void* block = LocalAlloc(LMEM_FIXED, bytes.size());
  if (!block) return fail(ERROR_NOT_ENOUGH_MEMORY);
  std::memcpy(block, bytes.data(), bytes.size());
  *SecurityDescriptor = block;
  if (SecurityDescriptorSize) *SecurityDescriptorSize = static_cast<ULONG>(bytes.size());
  return TRUE;
}

BOOL ConvertSecurityDescriptorToStringSecurityDescriptorW(PSECURITY_DESCRIPTOR SecurityDescriptor,
                                                          DWORD RequestedStringSDRevision,
                                                          SECURITY_INFORMATION SecurityInformation,
                                                          LPWSTR* StringSecurityDescriptor,
                                                          PULONG StringSecurityDescriptorLen) {
  if (!StringSecurityDescriptor) return fail(ERROR_INVALID_PARAMETER);
  if (RequestedStringSDRevision != SDDL_REVISION_1) return fail(ERROR_UNKNOWN_REVISION);
  auto descriptor = platform::readSecurityDescriptor(SecurityDescriptor);
  if (!descriptor) return fail(ERROR_INVALID_SECURITY_DESCR);
  std::u16string text = platform::formatSddl(*descriptor, SecurityInformation);
  *StringSecurityDescriptor = platform::allocateWideString(text);
  if (!*StringSecurityDescriptor) return fail(ERROR_NOT_ENOUGH_MEMORY);
  // The reported length counts the terminating null as well.
  if (StringSecurityDescriptorLen) *StringSecurityDescriptorLen = static_cast<ULONG>(text.size() + 1);
  return TRUE;
}

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD dwRevision) {
  if (!pSecurityDescriptor) return fail(ERROR_INVALID_PARAMETER);
  if (dwRevision != SECURITY_DESCRIPTOR_REVISION) return fail(ERROR_UNKNOWN_REVISION);
  // Zeroing gives an absolute descriptor with no owner, group or DACL, the form that
  // SetSecurityDescriptorDacl requires.
  std::memset(pSecurityDescriptor, 0, sizeof(SECURITY_DESCRIPTOR));
  static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor)->Revision = SECURITY_DESCRIPTOR_REVISION;
  return TRUE;
}

BOOL IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor) {
  if (platform::readSecurityDescriptor(pSecurityDescriptor)) return TRUE;
  return fail(ERROR_INVALID_SECURITY_DESCR);
}

// Returns a pointer into or held by the caller's descriptor, not a copy. Lacking a DACL is still
// success, with *lpbDaclPresent FALSE and *pDacl null. If the flag is TRUE and *pDacl is null, the
// descriptor has a null DACL, so callers must look at both values.
BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, LPBOOL lpbDaclPresent, PACL* pDacl,
                               LPBOOL lpbDaclDefaulted) {
  if (!pSecurityDescriptor || !lpbDaclPresent || !pDacl || !lpbDaclDefaulted) return fail(ERROR_INVALID_PARAMETER);
  auto* bytes = static_cast<BYTE*>(pSecurityDescriptor);
  if (bytes[0] != SECURITY_DESCRIPTOR_REVISION) return fail(ERROR_UNKNOWN_REVISION);
  WORD control;
  std::memcpy(&control, bytes + 2, sizeof control);
  *lpbDaclPresent = (control & SE_DACL_PRESENT) ? TRUE : FALSE;
  *lpbDaclDefaulted = (control & SE_DACL_DEFAULTED) ? TRUE : FALSE;
  *pDacl = nullptr;
  if (!(control & SE_DACL_PRESENT)) return TRUE;
  if (control & SE_SELF_RELATIVE) {
    DWORD offset = static_cast<SECURITY_DESCRIPTOR_RELATIVE*>(pSecurityDescriptor)->Dacl;
    *pDacl = offset ? reinterpret_cast<PACL>(bytes + offset) : nullptr;
  } else {
    *pDacl = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor)->Dacl;
  }
  return TRUE;
}

// Stores pDacl itself without copying the ACL, so the ACL must live as long as the descriptor uses
// it.
BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent, PACL pDacl,
                               BOOL bDaclDefaulted) {
  if (!pSecurityDescriptor) return fail(ERROR_INVALID_PARAMETER);
  auto* descriptor = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
  if (descriptor->Revision != SECURITY_DESCRIPTOR_REVISION) return fail(ERROR_UNKNOWN_REVISION);
  // A self-relative descriptor holds a 32-bit offset where this code would store a pointer, so
  // only the absolute form is accepted.
  if (descriptor->Control & SE_SELF_RELATIVE) return fail(ERROR_INVALID_SECURITY_DESCR);
  // The old state is cleared first, so with bDaclPresent FALSE the DACL is removed, and pDacl and
  // bDaclDefaulted are ignored.
  descriptor->Control &= ~(SE_DACL_PRESENT | SE_DACL_DEFAULTED);
  descriptor->Dacl = nullptr;
  if (bDaclPresent) {
    descriptor->Control |= SE_DACL_PRESENT;
    descriptor->Dacl = pDacl;
    if (bDaclDefaulted) descriptor->Control |= SE_DACL_DEFAULTED;
  }
  return TRUE;
}

// Control has no bit for the presence of an owner, so a missing one is reported as success with
// *pOwner null. Otherwise the result points to the SID the descriptor refers to, which the caller
// must not free separately when it lies inside a self-relative block.
BOOL GetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID* pOwner, LPBOOL lpbOwnerDefaulted) {
  if (!pSecurityDescriptor || !pOwner || !lpbOwnerDefaulted) return fail(ERROR_INVALID_PARAMETER);
  auto* bytes = static_cast<BYTE*>(pSecurityDescriptor);
  if (bytes[0] != SECURITY_DESCRIPTOR_REVISION) return fail(ERROR_UNKNOWN_REVISION);
  WORD control;
  std::memcpy(&control, bytes + 2, sizeof control);
  *lpbOwnerDefaulted = (control & SE_OWNER_DEFAULTED) ? TRUE : FALSE;
  if (control & SE_SELF_RELATIVE) {
    DWORD offset = static_cast<SECURITY_DESCRIPTOR_RELATIVE*>(pSecurityDescriptor)->Owner;
    *pOwner = offset ? bytes + offset : nullptr;
  } else {
    *pOwner = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor)->Owner;
  }
  return TRUE;
}
