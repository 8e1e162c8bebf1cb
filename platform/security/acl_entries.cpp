// SetEntriesInAclW: explicit access entries applied to an ACL.
#include <aclapi.h>
#include <platform/identity.h>
#include <platform/security_descriptor.h>
#include <winbase.h>
#include <winerror.h>

#include <algorithm>

#include "security_internal.h"

namespace platform {
namespace {

// Builds a new ACL by applying a list of grant, set, deny and revoke requests to an optional
// existing one. The old ACL is read into a vector of Ace values, each request resolves its trustee
// to a SID and edits that vector, and the sorted result is written to a freshly allocated block.
// The old ACL itself is not modified, and inherited entries are neither merged into nor removed. A
// request sees the effect of those before it, so the order of the list matters.
std::optional<Sid> trusteeSid(const TRUSTEE_W& trustee) {
  if (trustee.pMultipleTrustee) return std::nullopt;
  // With this form ptstrName carries a pointer to a binary SID, not text.
  if (trustee.TrusteeForm == TRUSTEE_IS_SID) return Sid::fromBinary(trustee.ptstrName);
  if (trustee.TrusteeForm == TRUSTEE_IS_NAME && trustee.ptstrName) {
    const std::u16string_view name = trustee.ptstrName;
    if (name == u"CURRENT_USER") return userSidOf(effectiveIdentity());
    if (auto account = accountForName(name)) return account->sid;
  }
  return std::nullopt;
}

bool isExplicitEntryOf(const Ace& ace, const Sid& sid) { return ace.sid == sid && !(ace.flags & INHERITED_ACE); }

// Adds the rights to the trustee's entry of that type and inheritance, or a
// new entry.
void addRights(std::vector<Ace>& aces, BYTE type, BYTE flags, ACCESS_MASK mask, const Sid& sid) {
  for (auto& ace : aces)
    if (ace.type == type && ace.flags == flags && ace.sid == sid) {
      ace.mask |= mask;
      return;
    }
  aces.push_back(Ace{type, flags, mask, sid});
}

}  // namespace
}  // namespace platform

DWORD SetEntriesInAclW(ULONG cCountOfExplicitEntries, PEXPLICIT_ACCESS_W pListOfExplicitEntries, PACL OldAcl,
                       PACL* NewAcl) {
  using platform::Ace;
  if (!NewAcl || (cCountOfExplicitEntries && !pListOfExplicitEntries)) return ERROR_INVALID_PARAMETER;
  *NewAcl = nullptr;
  std::vector<Ace> aces;
  if (OldAcl) {
    auto old = platform::readAcl(OldAcl);
    if (!old) return ERROR_INVALID_ACL;
    aces = std::move(*old);
  }
  for (ULONG i = 0; i < cCountOfExplicitEntries; ++i) {
    const EXPLICIT_ACCESS_W& entry = pListOfExplicitEntries[i];
    auto sid = platform::trusteeSid(entry.Trustee);
    if (!sid) return entry.Trustee.TrusteeForm == TRUSTEE_IS_NAME ? ERROR_NONE_MAPPED : ERROR_INVALID_PARAMETER;
    // Keeps the four low inheritance bits and drops INHERITED_ACE (0x10), so 0x13 becomes 0x03.
    // addRights compares flags exactly, so it cannot merge rights into an inherited entry.
    const BYTE flags = static_cast<BYTE>(entry.grfInheritance & 0x0F);
    switch (entry.grfAccessMode) {
      case GRANT_ACCESS:
        platform::addRights(aces, ACCESS_ALLOWED_ACE_TYPE, flags, entry.grfAccessPermissions, *sid);
        break;
      // Replaces everything the trustee had explicitly, deny entries included, whereas
      // GRANT_ACCESS leaves the trustee's other entries in place.
      case SET_ACCESS:
        std::erase_if(aces, [&](const Ace& ace) { return platform::isExplicitEntryOf(ace, *sid); });
        aces.push_back(Ace{ACCESS_ALLOWED_ACE_TYPE, flags, entry.grfAccessPermissions, *sid});
        break;
      case DENY_ACCESS:
        platform::addRights(aces, ACCESS_DENIED_ACE_TYPE, flags, entry.grfAccessPermissions, *sid);
        break;
      case REVOKE_ACCESS:
        std::erase_if(aces, [&](const Ace& ace) { return platform::isExplicitEntryOf(ace, *sid); });
        break;
      case NOT_USED_ACCESS:
        break;
      default:
        return ERROR_INVALID_PARAMETER;  // audit entries belong in a SACL
    }
  }
  // Explicit deny entries first, then explicit allow entries, then the
  // inherited ones, each group in its own order.
  std::stable_sort(aces.begin(), aces.end(), [](const Ace& a, const Ace& b) {
    // The stable sort keeps the order inside a rank, so an inherited deny still comes after an
    // explicit allow.
    auto rank = [](const Ace& ace) {
      return (ace.flags & INHERITED_ACE) ? 2 : ace.type == ACCESS_DENIED_ACE_TYPE ? 0 : 1;
    };
    return rank(a) < rank(b);
  });
  const size_t size = platform::aclSize(aces);
  // LMEM_FIXED makes the result directly usable as a pointer; the caller releases it with
  // LocalFree.
  void* block = LocalAlloc(LMEM_FIXED, size);
  if (!block) return ERROR_NOT_ENOUGH_MEMORY;
  platform::writeAcl(aces, static_cast<BYTE*>(block));
  *NewAcl = static_cast<PACL>(block);
  return ERROR_SUCCESS;
}
