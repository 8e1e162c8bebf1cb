// ACL helpers and the security of named objects. The named-object calls
// serve printers (SE_PRINTER), whose descriptors the spooler keeps and
// checks against the caller's identity; other object types answer
// ERROR_NOT_SUPPORTED. Results are Win32 error codes.
#pragma once

#include <accctrl.h>

// A new ACL (LocalAlloc; freed with LocalFree) made of OldAcl (may be null)
// with the entries applied in order: GRANT_ACCESS adds the rights to the
// trustee's allow entry of the same inheritance (a new one when it has
// none), SET_ACCESS replaces every entry of the trustee by one allow entry,
// DENY_ACCESS adds a deny entry, REVOKE_ACCESS removes the trustee's
// entries. Deny entries stand before allow entries, as Windows orders them.
DWORD SetEntriesInAclW(ULONG cCountOfExplicitEntries, PEXPLICIT_ACCESS_W pListOfExplicitEntries, PACL OldAcl,
                       PACL* NewAcl);

// The parts of the object's descriptor asked for, in one self-relative block
// (*ppSecurityDescriptor, freed with LocalFree) that the other outputs point
// into. Reading needs READ_CONTROL.
DWORD GetNamedSecurityInfoW(LPCWSTR pObjectName, SE_OBJECT_TYPE ObjectType, SECURITY_INFORMATION SecurityInfo,
                            PSID* ppsidOwner, PSID* ppsidGroup, PACL* ppDacl, PACL* ppSacl,
                            PSECURITY_DESCRIPTOR* ppSecurityDescriptor);
// Replaces the parts given: the DACL needs WRITE_DAC, the owner WRITE_OWNER.
DWORD SetNamedSecurityInfoW(LPWSTR pObjectName, SE_OBJECT_TYPE ObjectType, SECURITY_INFORMATION SecurityInfo,
                            PSID psidOwner, PSID psidGroup, PACL pDacl, PACL pSacl);
