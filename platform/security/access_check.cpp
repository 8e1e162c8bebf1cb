/*
 * Decides whether an identity may have the desired rights on an object. Generic rights are first
 * turned into the object's specific ones, then the entries that apply to the user or its groups
 * are summed and compared with the request. The overload taking a token and a raw descriptor
 * parses both and hands them to the other.
 */
#include <platform/access_check.h>

#include <errhandlingapi.h>
#include <winerror.h>

#include <algorithm>

namespace platform {

ACCESS_MASK mapGenericRights(ACCESS_MASK mask, const GENERIC_MAPPING& mapping) {
  if (mask & GENERIC_READ) mask |= mapping.GenericRead;
  if (mask & GENERIC_WRITE) mask |= mapping.GenericWrite;
  if (mask & GENERIC_EXECUTE) mask |= mapping.GenericExecute;
  if (mask & GENERIC_ALL) mask |= mapping.GenericAll;
  // The generic bits are dropped once expanded, so later comparisons see specific and standard
  // rights.
  return mask & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
}

bool accessCheck(const Identity& identity, const SecurityDescriptor& descriptor, ACCESS_MASK desired,
                 const GENERIC_MAPPING& mapping, ACCESS_MASK* granted) {
  bool maximum = desired & MAXIMUM_ALLOWED;
  ACCESS_MASK wanted = mapGenericRights(desired & ~MAXIMUM_ALLOWED, mapping);
  ACCESS_MASK all = mapping.GenericAll | wanted;

  ACCESS_MASK allowed = 0;
  ACCESS_MASK denied = 0;
  // A missing DACL grants everything; one that is present but empty grants only the owner's rights
  // below.
  if (!descriptor.dacl) {
    allowed = all;
  } else {
    Sid user = userSidOf(identity);
    std::vector<Sid> sids = groupSidsOf(identity);
    sids.push_back(user);
    auto applies = [&](const Ace& ace) {
      // Inherit-only entries are meant for children and do not count for the object itself.
      return !(ace.flags & INHERIT_ONLY_ACE) && std::find(sids.begin(), sids.end(), ace.sid) != sids.end();
    };
    for (const auto& ace : *descriptor.dacl) {
      if (!applies(ace)) continue;
      ACCESS_MASK rights = mapGenericRights(ace.mask, mapping);
      // Both sums are gathered before they are compared, so a denial counts wherever it stands in
      // the list.
      if (ace.type == ACCESS_DENIED_ACE_TYPE) denied |= rights;
      else allowed |= rights;
    }
    if (descriptor.owner && std::find(sids.begin(), sids.end(), *descriptor.owner) != sids.end())
      allowed |= READ_CONTROL | WRITE_DAC;
  }
  ACCESS_MASK result = allowed & ~denied;
  ACCESS_MASK answer = maximum ? (result & all) | wanted : wanted;
  // A request for the maximum also fails when it would yield no rights at all.
  if ((result & wanted) != wanted || (maximum && answer == 0)) {
    if (granted) *granted = 0;
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  if (granted) *granted = maximum ? (result & all) : wanted;
  return true;
}

bool accessCheck(HANDLE token, const void* descriptor, ACCESS_MASK desired, const GENERIC_MAPPING& mapping,
                 ACCESS_MASK* granted) {
  auto identity = tokenIdentity(token);
  if (!identity) return false;
  auto parsed = readSecurityDescriptor(descriptor);
  if (!parsed) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return false;
  }
  return accessCheck(*identity, *parsed, desired, mapping, granted);
}

}  // namespace platform
