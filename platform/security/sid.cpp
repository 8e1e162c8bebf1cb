/*
 * Converts SIDs between the Windows binary layout, the "S-1-..." text and the Sid value, and
 * implements the Win32 SID functions on top of that class. Inside the namespace a malformed SID is
 * a nullopt; the copying, comparing and converting Win32 functions turn it into FALSE with a last
 * error. Binary input is decoded and checked by Sid::fromBinary before use, except in
 * GetLengthSid, which reads the count byte directly. Blocks returned to callers come from
 * LocalAlloc.
 */
#include <platform/sid.h>
#include <platform/text.h>

#include <errhandlingapi.h>
#include <sddl.h>
#include <securitybaseapi.h>
#include <winbase.h>
#include <winerror.h>

#include <cctype>
#include <charconv>
#include <cstring>

#include "security_internal.h"

namespace platform {

// No buffer size is passed in, so the caller must supply 8 + 4 * count readable bytes. The count
// is checked before the copy, which limits the read to 68 bytes for 15 subauthorities.
std::optional<Sid> Sid::fromBinary(const void* sid) {
  if (!sid) return std::nullopt;
  auto* bytes = static_cast<const uint8_t*>(sid);
  if (bytes[0] != SID_REVISION || bytes[1] > SID_MAX_SUB_AUTHORITIES) return std::nullopt;
  uint64_t authority = 0;
  for (int i = 0; i < 6; ++i) authority = (authority << 8) | bytes[2 + i];  // big-endian
  std::vector<uint32_t> subs(bytes[1]);
  std::memcpy(subs.data(), bytes + 8, 4 * subs.size());
  return Sid(authority, std::move(subs));
}

std::optional<Sid> Sid::parse(std::u16string_view text) {
  std::string narrow = toUtf8(text);
  // The length test comes first so that the prefix comparison and the start at offset 4 stay
  // inside the text.
  if (narrow.size() < 4 || (narrow[0] != 'S' && narrow[0] != 's') || narrow.compare(1, 3, "-1-") != 0)
    return std::nullopt;
  const char* p = narrow.data() + 4;
  const char* end = narrow.data() + narrow.size();
  // Reads one number at p and moves p past it on success. The limit is 48 bits for the authority
  // and 32 for a subauthority; only the authority may be hexadecimal.
  auto number = [&](uint64_t limit, bool allowHex) -> std::optional<uint64_t> {
    int base = 10;
    if (allowHex && end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
      p += 2;
      base = 16;
    }
    uint64_t value = 0;
    auto [next, ec] = std::from_chars(p, end, value, base);
    if (ec != std::errc() || next == p || value > limit) return std::nullopt;
    p = next;
    return value;
  };
  auto authority = number(0xFFFFFFFFFFFFull, true);
  if (!authority) return std::nullopt;
  std::vector<uint32_t> subs;
  // Each round needs a '-' and a number, so a trailing '-' fails. "S-1-5-32-544" gives authority 5
  // and subauthorities 32 and 544.
  while (p != end) {
    if (*p++ != '-' || subs.size() == SID_MAX_SUB_AUTHORITIES) return std::nullopt;
    auto sub = number(0xFFFFFFFFull, false);
    if (!sub) return std::nullopt;
    subs.push_back(static_cast<uint32_t>(*sub));
  }
  return Sid(*authority, std::move(subs));
}

std::vector<uint8_t> Sid::binary() const {
  std::vector<uint8_t> bytes(length());
  writeTo(bytes.data());
  return bytes;
}

// The destination must hold length() bytes; nothing is checked here, so callers allocate or
// compare sizes first.
void Sid::writeTo(void* destination) const {
  auto* bytes = static_cast<uint8_t*>(destination);
  bytes[0] = SID_REVISION;
  bytes[1] = static_cast<uint8_t>(subAuthorities_.size());
  for (int i = 0; i < 6; ++i) bytes[2 + i] = static_cast<uint8_t>(authority_ >> (8 * (5 - i)));
  std::memcpy(bytes + 8, subAuthorities_.data(), 4 * subAuthorities_.size());
}

std::u16string Sid::toString() const {
  std::string text = "S-1-";
  // An authority that needs more than 32 bits is written in hexadecimal, such as 0x100000000, and
  // parse accepts both forms.
  if (authority_ >> 32) {
    char hex[20];
    auto [end, ec] = std::to_chars(hex, hex + sizeof hex, authority_, 16);
    std::string digits(hex, end);
    for (char& digit : digits) digit = static_cast<char>(std::toupper(static_cast<unsigned char>(digit)));
    text += "0x" + digits;
  } else {
    text += std::to_string(authority_);
  }
  for (uint32_t sub : subAuthorities_) text += "-" + std::to_string(sub);
  return toUtf16(text);
}

Sid Sid::withRid(uint32_t rid) const {
  auto subs = subAuthorities_;
  subs.push_back(rid);
  return Sid(authority_, std::move(subs));
}

// The SID must have exactly one subauthority more than the domain, which also keeps std::equal
// within bounds. S-1-5-32-544 in S-1-5-32 gives 544.
std::optional<uint32_t> Sid::ridIn(const Sid& domain) const {
  if (authority_ != domain.authority_ || subAuthorities_.size() != domain.subAuthorities_.size() + 1) return std::nullopt;
  if (!std::equal(domain.subAuthorities_.begin(), domain.subAuthorities_.end(), subAuthorities_.begin()))
    return std::nullopt;
  return subAuthorities_.back();
}

namespace wellknown {
Sid everyone() { return Sid(1, {0}); }
Sid creatorOwner() { return Sid(3, {0}); }
Sid anonymousLogon() { return Sid(5, {7}); }
Sid authenticatedUsers() { return Sid(5, {11}); }
Sid localSystem() { return Sid(5, {18}); }
Sid builtinDomain() { return Sid(5, {32}); }
Sid administrators() { return Sid(5, {32, 544}); }
Sid users() { return Sid(5, {32, 545}); }
Sid guests() { return Sid(5, {32, 546}); }
Sid powerUsers() { return Sid(5, {32, 547}); }
Sid allApplicationPackages() { return Sid(15, {2, 1}); }
}  // namespace wellknown

// A block from LocalAlloc holding the SID, for callers that free with
// LocalFree.
PSID allocateSid(const Sid& sid) {
  void* block = LocalAlloc(LMEM_FIXED, sid.length());
  if (block) sid.writeTo(block);
  return block;
}

}  // namespace platform

BOOL IsValidSid(PSID pSid) { return platform::Sid::fromBinary(pSid) ? TRUE : FALSE; }

// The SID is not validated and must not be null. Two subauthorities give 8 + 4 * 2 = 16 bytes.
DWORD GetLengthSid(PSID pSid) {
  auto* bytes = static_cast<const BYTE*>(pSid);
  return 8 + 4 * static_cast<DWORD>(bytes[1]);
}

BOOL EqualSid(PSID pSid1, PSID pSid2) {
  auto a = platform::Sid::fromBinary(pSid1);
  auto b = platform::Sid::fromBinary(pSid2);
  // Clearing the last error lets a caller tell two different valid SIDs from an invalid one, since
  // both return FALSE.
  SetLastError(ERROR_SUCCESS);
  if (!a || !b) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  return *a == *b ? TRUE : FALSE;
}

BOOL CopySid(DWORD nDestinationSidLength, PSID pDestinationSid, PSID pSourceSid) {
  auto sid = platform::Sid::fromBinary(pSourceSid);
  if (!sid) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  // Both checks precede the write, so the destination is untouched on failure.
  if (nDestinationSidLength < sid->length() || !pDestinationSid) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  sid->writeTo(pDestinationSid);
  return TRUE;
}

BOOL ConvertSidToStringSidW(PSID Sid, LPWSTR* StringSid) {
  if (!StringSid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto sid = platform::Sid::fromBinary(Sid);
  if (!sid) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  *StringSid = platform::allocateWideString(sid->toString());
  if (!*StringSid) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}

BOOL ConvertStringSidToSidW(LPCWSTR StringSid, PSID* Sid) {
  if (!StringSid || !Sid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Going through the SDDL lookup means that two-letter names such as "BA" are accepted besides
  // "S-1-..." texts.
  auto sid = platform::sidFromSddlString(StringSid);
  if (!sid) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  *Sid = platform::allocateSid(*sid);
  if (!*Sid) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}
