// LSA policy queries and the workstation user, over the account database.
#include <platform/handles.h>
#include <platform/identity.h>
#include <platform/text.h>

#include <errhandlingapi.h>
#include <lmapibuf.h>
#include <lmwksta.h>
#include <ntsecapi.h>
#include <winerror.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "block_builder.h"
#include "security_internal.h"

namespace platform {
namespace {

// Answers LSA policy queries about the machine and its domain, and reports the user behind the
// calling thread. LsaOpenPolicy stores the mapped access rights in a handle object,
// LsaQueryInformationPolicy checks those rights and picks a record, and LsaClose drops the handle.
// Each record is a single BlockBuilder allocation whose pointers lead into the block itself, so
// one call to LsaFreeMemory or NetApiBufferFree releases it whole. Output pointers are written
// only on success.
struct LsaPolicy : KernelObject {
  explicit LsaPolicy(ACCESS_MASK granted) : granted(granted) {}
  ACCESS_MASK granted;
};

// Turns generic rights into the specific POLICY_* bits that queries test. The final mask removes
// the generic bits themselves, so MAXIMUM_ALLOWED ends up as exactly POLICY_ALL_ACCESS. A request
// for 0 stays 0: the handle opens, but LsaQueryInformationPolicy then refuses it.
ACCESS_MASK mapPolicyAccess(ACCESS_MASK access) {
  if (access & (GENERIC_ALL | MAXIMUM_ALLOWED)) access |= POLICY_ALL_ACCESS;
  if (access & GENERIC_READ) access |= POLICY_READ;
  if (access & GENERIC_EXECUTE) access |= POLICY_EXECUTE;
  return access & POLICY_ALL_ACCESS;
}

// Lengths count bytes, and Length leaves out the terminator: "ABC" gives Length 6 and
// MaximumLength 8. The offset must point at text stored by addText, which also copies the
// terminator that MaximumLength counts.
void setLsaString(LSA_UNICODE_STRING& target, BYTE* block, size_t offset, const std::u16string& text) {
  target.Length = static_cast<USHORT>(text.size() * sizeof(char16_t));
  target.MaximumLength = static_cast<USHORT>(target.Length + sizeof(char16_t));
  target.Buffer = reinterpret_cast<PWSTR>(block + offset);
}

// The block does not exist until finish(), so the offsets are collected first and turned into
// pointers afterwards. A null sid yields a record with a null Sid.
NTSTATUS domainInfo(const std::u16string& name, const Sid* sid, PVOID* buffer) {
  BlockBuilder builder(sizeof(POLICY_PRIMARY_DOMAIN_INFO));
  size_t nameAt = builder.addText(name);
  size_t sidAt = sid ? builder.addSid(*sid) : 0;
  BYTE* block = builder.finish();
  if (!block) return STATUS_NO_MEMORY;
  auto* info = reinterpret_cast<POLICY_PRIMARY_DOMAIN_INFO*>(block);
  setLsaString(info->Name, block, builder.offset(nameAt), name);
  // Tests sid and not sidAt, because 0 is also a valid tail offset.
  info->Sid = sid ? block + builder.offset(sidAt) : nullptr;
  *buffer = block;
  return STATUS_SUCCESS;
}

NTSTATUS dnsDomainInfo(PVOID* buffer) {
  auto member = memberDomain();
  std::u16string name = member ? member->name : workgroupName();
  std::u16string dnsName = member ? member->dnsName : u"";
  BlockBuilder builder(sizeof(POLICY_DNS_DOMAIN_INFO));
  size_t nameAt = builder.addText(name);
  size_t dnsAt = builder.addText(dnsName);
  size_t sidAt = member ? builder.addSid(member->sid) : 0;
  BYTE* block = builder.finish();
  if (!block) return STATUS_NO_MEMORY;
  auto* info = reinterpret_cast<POLICY_DNS_DOMAIN_INFO*>(block);
  setLsaString(info->Name, block, builder.offset(nameAt), name);
  setLsaString(info->DnsDomainName, block, builder.offset(dnsAt), dnsName);
  // The forest name points at the same stored text as the DNS domain name, so the two share one
  // buffer.
  setLsaString(info->DnsForestName, block, builder.offset(dnsAt), dnsName);
  info->Sid = member ? block + builder.offset(sidAt) : nullptr;
  *buffer = block;
  return STATUS_SUCCESS;
}

}  // namespace
}  // namespace platform

NTSTATUS LsaOpenPolicy(PLSA_UNICODE_STRING SystemName, PLSA_OBJECT_ATTRIBUTES /*ObjectAttributes*/,
                       ACCESS_MASK DesiredAccess, PLSA_HANDLE PolicyHandle) {
  if (!PolicyHandle) return STATUS_INVALID_PARAMETER;
  if (SystemName && SystemName->Length) {
    // Length is in bytes, and the buffer need not be terminated. Leading backslashes are dropped,
    // so \\PC and PC both name this computer; a name that differs from computerName() is reported
    // as an unreachable server.
    std::u16string_view name(SystemName->Buffer, SystemName->Length / sizeof(char16_t));
    while (!name.empty() && name.front() == u'\\') name.remove_prefix(1);
    if (!platform::equalsNoCase(name, platform::computerName())) return STATUS_RPC_SERVER_UNAVAILABLE;
  }
  *PolicyHandle = platform::insertHandle(std::make_shared<platform::LsaPolicy>(platform::mapPolicyAccess(DesiredAccess)));
  return STATUS_SUCCESS;
}

NTSTATUS LsaQueryInformationPolicy(LSA_HANDLE PolicyHandle, POLICY_INFORMATION_CLASS InformationClass, PVOID* Buffer) {
  auto policy = platform::lookupHandleAs<platform::LsaPolicy>(PolicyHandle);
  if (!policy) return STATUS_INVALID_HANDLE;
  if (!Buffer) return STATUS_INVALID_PARAMETER;
  if (!(policy->granted & POLICY_VIEW_LOCAL_INFORMATION)) return STATUS_ACCESS_DENIED;
  switch (InformationClass) {
    case PolicyAccountDomainInformation: {
      // Same layout as the primary domain record: a name and a SID.
      platform::Sid machine = platform::machineSid();
      return platform::domainInfo(platform::computerName(), &machine, Buffer);
    }
    case PolicyPrimaryDomainInformation: {
      auto member = platform::memberDomain();
      // Outside a domain the record holds the workgroup name and a null Sid, which is how a caller
      // can tell the two cases apart.
      if (!member) return platform::domainInfo(platform::workgroupName(), nullptr, Buffer);
      return platform::domainInfo(member->name, &member->sid, Buffer);
    }
    case PolicyDnsDomainInformation:
      return platform::dnsDomainInfo(Buffer);
    default:
      return STATUS_INVALID_INFO_CLASS;
  }
}

NTSTATUS LsaFreeMemory(PVOID Buffer) {
  // Matches the calloc in BlockBuilder::finish; a null Buffer is harmless.
  std::free(Buffer);
  return STATUS_SUCCESS;
}

NTSTATUS LsaClose(LSA_HANDLE ObjectHandle) {
  // The typed lookup keeps this call from closing a handle that belongs to another kind of object.
  if (!platform::lookupHandleAs<platform::LsaPolicy>(ObjectHandle)) return STATUS_INVALID_HANDLE;
  platform::removeHandle(ObjectHandle);
  return STATUS_SUCCESS;
}

// Covers each status that the LSA functions above return by name; a status without a case becomes
// ERROR_MR_MID_NOT_FOUND. Two statuses share ERROR_INVALID_PARAMETER, so the mapping cannot be
// reversed.
ULONG LsaNtStatusToWinError(NTSTATUS Status) {
  switch (Status) {
    case STATUS_SUCCESS: return ERROR_SUCCESS;
    case STATUS_INVALID_INFO_CLASS:
    case STATUS_INVALID_PARAMETER: return ERROR_INVALID_PARAMETER;
    case STATUS_INVALID_HANDLE: return ERROR_INVALID_HANDLE;
    case STATUS_NO_MEMORY: return ERROR_NOT_ENOUGH_MEMORY;
    case STATUS_ACCESS_DENIED: return ERROR_ACCESS_DENIED;
    case STATUS_BUFFER_TOO_SMALL: return ERROR_INSUFFICIENT_BUFFER;
    case STATUS_OBJECT_NAME_NOT_FOUND: return ERROR_FILE_NOT_FOUND;
    case STATUS_NONE_MAPPED: return ERROR_NONE_MAPPED;
    case STATUS_RPC_SERVER_UNAVAILABLE: return RPC_S_SERVER_UNAVAILABLE;
    default: return ERROR_MR_MID_NOT_FOUND;
  }
}

NET_API_STATUS NetWkstaUserGetInfo(LPWSTR reserved, DWORD level, LPBYTE* bufptr) {
  if (reserved || !bufptr) return ERROR_INVALID_PARAMETER;
  if (level != 1) return ERROR_INVALID_LEVEL;
  // The user of the caller's logon session: the thread's identity when it
  // impersonates, else the process's.
  auto account = platform::accountForSid(platform::userSidOf(platform::effectiveIdentity()));
  if (!account) return ERROR_NONE_MAPPED;
  // Same two steps as domainInfo: the texts are appended and their offsets kept, then the header's
  // pointers are set once the block has its final address.
  platform::BlockBuilder builder(sizeof(WKSTA_USER_INFO_1));
  size_t userAt = builder.addText(account->name);
  size_t domainAt = builder.addText(account->domain);
  size_t othersAt = builder.addText(u"");
  size_t serverAt = builder.addText(platform::computerName());
  BYTE* block = builder.finish();
  if (!block) return ERROR_NOT_ENOUGH_MEMORY;
  auto* info = reinterpret_cast<WKSTA_USER_INFO_1*>(block);
  info->wkui1_username = reinterpret_cast<LPWSTR>(block + builder.offset(userAt));
  info->wkui1_logon_domain = reinterpret_cast<LPWSTR>(block + builder.offset(domainAt));
  info->wkui1_oth_domains = reinterpret_cast<LPWSTR>(block + builder.offset(othersAt));
  info->wkui1_logon_server = reinterpret_cast<LPWSTR>(block + builder.offset(serverAt));
  *bufptr = block;
  return NERR_Success;
}

NET_API_STATUS NetApiBufferFree(LPVOID Buffer) {
  std::free(Buffer);
  return NERR_Success;
}
