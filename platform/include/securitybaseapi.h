// Security identifiers, tokens, impersonation and security descriptors.
#pragma once

#include <minwinbase.h>
#include <winnt.h>

// SIDs.
BOOL IsValidSid(PSID pSid);
DWORD GetLengthSid(PSID pSid);
BOOL EqualSid(PSID pSid1, PSID pSid2);
BOOL CopySid(DWORD nDestinationSidLength, PSID pDestinationSid, PSID pSourceSid);

// Tokens. GetTokenInformation answers ERROR_INSUFFICIENT_BUFFER with the
// needed size in *ReturnLength when the buffer is too small.
BOOL GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass, LPVOID TokenInformation,
                         DWORD TokenInformationLength, PDWORD ReturnLength);
BOOL DuplicateTokenEx(HANDLE hExistingToken, DWORD dwDesiredAccess, LPSECURITY_ATTRIBUTES lpTokenAttributes,
                      SECURITY_IMPERSONATION_LEVEL ImpersonationLevel, TOKEN_TYPE TokenType, PHANDLE phNewToken);

// Enables or disables privileges the token holds (TOKEN_ADJUST_PRIVILEGES;
// TOKEN_QUERY too for PreviousState). TRUE with last error ERROR_SUCCESS
// when every privilege was adjusted, TRUE with ERROR_NOT_ALL_ASSIGNED when
// the token does not hold some of them. PreviousState, when given, receives
// the former state of the privileges that changed.
BOOL AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges, PTOKEN_PRIVILEGES NewState,
                           DWORD BufferLength, PTOKEN_PRIVILEGES PreviousState, PDWORD ReturnLength);

// Impersonation: the calling thread takes the identity of a token until it
// reverts.
BOOL ImpersonateLoggedOnUser(HANDLE hToken);
BOOL RevertToSelf();

// Security descriptors, absolute or self-relative.
BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD dwRevision);
BOOL IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor);
BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, LPBOOL lpbDaclPresent, PACL* pDacl,
                               LPBOOL lpbDaclDefaulted);
BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent, PACL pDacl,
                               BOOL bDaclDefaulted);
BOOL GetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID* pOwner, LPBOOL lpbOwnerDefaulted);
