/*
 * Leaves parsing and allocation to the Windows SDDL converter and passes its result on, so
 * GetLastError can explain a parse failure.
 */
#include "common/pipe_security.h"

#include <sddl.h>

BOOL makePipeSecurityAttributes(SECURITY_ATTRIBUTES* attributes, const std::u16string& sddl) {
  if (!attributes) return FALSE;
  const char16_t* text = sddl.empty() ? kDefaultPipeSddl : sddl.c_str();
  return ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1,
                                                              &attributes->lpSecurityDescriptor, nullptr);
}
