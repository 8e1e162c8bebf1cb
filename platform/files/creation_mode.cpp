/*
 * Checks the allow entries of a creation DACL one by one and returns an owner-only mode when they
 * grant access to nobody but the creating user.
 */
#include "creation_mode.h"

#include <platform/identity.h>
#include <platform/security_descriptor.h>

namespace platform::files {

mode_t creationMode(const SECURITY_ATTRIBUTES* attributes, mode_t usual, bool folder) {
  if (!attributes || !attributes->lpSecurityDescriptor) return usual;
  const auto descriptor = readSecurityDescriptor(attributes->lpSecurityDescriptor);
  if (!descriptor || !descriptor->dacl) return usual;
  const Sid creator = userSidOf(effectiveIdentity());
  bool grantsCreator = false;
  for (const Ace& ace : *descriptor->dacl) {
    if (ace.type != ACCESS_ALLOWED_ACE_TYPE) continue;
    if (!(ace.sid == creator)) return usual;
    // An allow entry with an empty mask grants nothing, so it does not count.
    grantsCreator = grantsCreator || ace.mask != 0;
  }
  if (!grantsCreator) return usual;
  return folder ? 0700 : 0600;
}

}  // namespace platform::files
