// The security of the product's named pipes: who may connect.
#pragma once

#include <windows.h>

#include <string>

// Read, write and execute for Authenticated Users and Administrators, all
// access denied to Anonymous Logon, nothing for Guests.
inline constexpr const char16_t* kDefaultPipeSddl =
    u"D:(D;OICI;GA;;;AN)(A;OICI;GRGWGX;;;AU)(A;OICI;GRGWGX;;;BA)(A;OICI;;;;BG)";

// Builds the descriptor of `sddl`, or of kDefaultPipeSddl when it is empty,
// into attributes->lpSecurityDescriptor (a LocalAlloc block that the caller
// keeps for the life of the pipes). Non-zero when it was built; 0 for a null
// attributes pointer or SDDL text that does not parse. The caller sets the
// length and the inheritance.
BOOL makePipeSecurityAttributes(SECURITY_ATTRIBUTES* attributes, const std::u16string& sddl);
