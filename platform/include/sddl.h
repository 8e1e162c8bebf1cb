// Conversions between SIDs and security descriptors and their string forms.
// The buffers handed out are freed with LocalFree.
#pragma once

#include <winnt.h>

#define SDDL_REVISION_1 1
#define SDDL_REVISION SDDL_REVISION_1

BOOL ConvertSidToStringSidW(PSID Sid, LPWSTR* StringSid);
BOOL ConvertStringSidToSidW(LPCWSTR StringSid, PSID* Sid);

BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR StringSecurityDescriptor, DWORD StringSDRevision,
                                                          PSECURITY_DESCRIPTOR* SecurityDescriptor,
                                                          PULONG SecurityDescriptorSize);
BOOL ConvertSecurityDescriptorToStringSecurityDescriptorW(PSECURITY_DESCRIPTOR SecurityDescriptor, DWORD RequestedStringSDRevision,
                                                          SECURITY_INFORMATION SecurityInformation,
                                                          LPWSTR* StringSecurityDescriptor, PULONG StringSecurityDescriptorLen);
