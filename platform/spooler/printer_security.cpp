// The security of named objects, for printers: the spooler keeps each
// printer's descriptor and checks the caller.
#include <aclapi.h>
#include <platform/security_descriptor.h>
#include <platform/spooler_protocol.h>
#include <winbase.h>
#include <winerror.h>

#include <cstring>

namespace {

using platform::WireReader;
using platform::WireWriter;

// A printer's name as the named-object calls take it: a local printer,
// with or without this computer's "\\" prefix is not served (remote print
// servers are not).
bool isLocalPrinterName(LPCWSTR name) { return name && *name && !(name[0] == u'\\' && name[1] == u'\\'); }

// The pointer at an offset of a self-relative descriptor, null for 0.
template <typename T>
T pointerAt(void* descriptor, DWORD offset) {
  return offset ? reinterpret_cast<T>(static_cast<BYTE*>(descriptor) + offset) : nullptr;
}

}  // namespace

DWORD GetNamedSecurityInfoW(LPCWSTR pObjectName, SE_OBJECT_TYPE ObjectType, SECURITY_INFORMATION SecurityInfo,
                            PSID* ppsidOwner, PSID* ppsidGroup, PACL* ppDacl, PACL* ppSacl,
                            PSECURITY_DESCRIPTOR* ppSecurityDescriptor) {
  if (ObjectType != SE_PRINTER) return ERROR_NOT_SUPPORTED;
  if (!pObjectName || !ppSecurityDescriptor) return ERROR_INVALID_PARAMETER;
  *ppSecurityDescriptor = nullptr;
  if (!isLocalPrinterName(pObjectName)) return ERROR_INVALID_PRINTER_NAME;
  WireWriter request;
  request.u32(platform::spooler::kOpGetPrinterSecurity).text(pObjectName).u32(SecurityInfo);
  auto reply = platform::spooler::call(request);
  if (!reply.ok) return reply.error;
  WireReader r(reply.payload);
  const auto bytes = r.blob();
  void* block = LocalAlloc(LMEM_FIXED, bytes.size());
  if (!block) return ERROR_NOT_ENOUGH_MEMORY;
  std::memcpy(block, bytes.data(), bytes.size());
  SECURITY_DESCRIPTOR_RELATIVE header;
  std::memcpy(&header, block, sizeof header);
  if (ppsidOwner) *ppsidOwner = pointerAt<PSID>(block, header.Owner);
  if (ppsidGroup) *ppsidGroup = pointerAt<PSID>(block, header.Group);
  if (ppDacl) *ppDacl = pointerAt<PACL>(block, header.Dacl);
  if (ppSacl) *ppSacl = nullptr;
  *ppSecurityDescriptor = block;
  return ERROR_SUCCESS;
}

DWORD SetNamedSecurityInfoW(LPWSTR pObjectName, SE_OBJECT_TYPE ObjectType, SECURITY_INFORMATION SecurityInfo,
                            PSID psidOwner, PSID psidGroup, PACL pDacl, PACL /*pSacl*/) {
  if (ObjectType != SE_PRINTER) return ERROR_NOT_SUPPORTED;
  if (!pObjectName) return ERROR_INVALID_PARAMETER;
  if (!isLocalPrinterName(pObjectName)) return ERROR_INVALID_PRINTER_NAME;
  platform::SecurityDescriptor changes;
  if (SecurityInfo & OWNER_SECURITY_INFORMATION) {
    changes.owner = platform::Sid::fromBinary(psidOwner);
    if (!changes.owner) return ERROR_INVALID_OWNER;
  }
  if (SecurityInfo & GROUP_SECURITY_INFORMATION) {
    changes.group = platform::Sid::fromBinary(psidGroup);
    if (!changes.group) return ERROR_INVALID_PRIMARY_GROUP;
  }
  if ((SecurityInfo & DACL_SECURITY_INFORMATION) && pDacl) {
    changes.dacl = platform::readAcl(pDacl);  // a null DACL leaves the object open to everyone
    if (!changes.dacl) return ERROR_INVALID_ACL;
  }
  const auto bytes = platform::selfRelativeBytes(changes);
  WireWriter request;
  request.u32(platform::spooler::kOpSetPrinterSecurity).text(pObjectName).u32(SecurityInfo).blob(bytes.data(),
                                                                                                 bytes.size());
  auto reply = platform::spooler::call(request);
  return reply.ok ? ERROR_SUCCESS : reply.error;
}
