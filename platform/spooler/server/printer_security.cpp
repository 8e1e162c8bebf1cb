// Reading and writing a printer's owner and DACL, checked against the
// caller's identity.
#include "printer_security.h"

#include <platform/access_check.h>
#include <platform/identity.h>
#include <winerror.h>
#include <winspool.h>

#include "dispatcher.h"
#include "printer_store.h"

namespace platform::spooler {
namespace {

// Entries with these flags do not apply to the printer itself; they are there for the documents in
// it to inherit.
constexpr BYTE kDocuments = OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE;
constexpr ACCESS_MASK kDocumentRights = STANDARD_RIGHTS_REQUIRED | JOB_ACCESS_ADMINISTER;

// Administrators pass every check; the owner may always change what it owns.
bool mayAccess(const PeerCredentials& caller, const SecurityDescriptor& descriptor, ACCESS_MASK desired) {
  const Identity identity = identityOfUser(caller.uid);
  if (caller.uid == 0) return true;
  if (descriptor.owner && *descriptor.owner == userSidOf(identity)) return true;
  // The generic mapping turns generic rights into the printer's specific ones before they are
  // compared.
  return accessCheck(identity, descriptor, desired, kPrinterGenericMapping);
}

// The parts of a descriptor asked for.
SecurityDescriptor partsOf(const SecurityDescriptor& descriptor, SECURITY_INFORMATION parts) {
  // A part that was not asked for stays unset in the result, so the caller can tell it was left
  // out. The control bits carry only the DACL's protected flag, and only along with the DACL.
  SecurityDescriptor out;
  if (parts & OWNER_SECURITY_INFORMATION) out.owner = descriptor.owner;
  if (parts & GROUP_SECURITY_INFORMATION) out.group = descriptor.group;
  if (parts & DACL_SECURITY_INFORMATION) {
    out.dacl = descriptor.dacl;
    out.control = descriptor.control & SE_DACL_PROTECTED;
  }
  return out;
}

// Maps the parts to be written to the rights they need. A request for owner and DACL (1 | 4) needs
// both WRITE_OWNER and WRITE_DAC; the group falls under WRITE_OWNER as the owner does.
ACCESS_MASK rightsToWrite(SECURITY_INFORMATION parts) {
  ACCESS_MASK rights = 0;
  if (parts & DACL_SECURITY_INFORMATION) rights |= WRITE_DAC;
  if (parts & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION)) rights |= WRITE_OWNER;
  return rights;
}

// The three parts make the mask 7. A request that includes the SACL (8) leaves a bit outside it
// and is refused as a whole, not answered in part.
constexpr SECURITY_INFORMATION kServedParts =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

// Takes the printer's name instead of a handle, so no access granted earlier applies and the
// descriptor is checked on each call.
Bytes getPrinterSecurity(CallContext& c, WireReader& r) {
  const std::u16string name = r.text();
  const SECURITY_INFORMATION parts = r.u32();
  if (parts & ~kServedParts) return failure(ERROR_PRIVILEGE_NOT_HELD);  // the SACL is not served
  auto printer = readPrinter(name);
  if (!printer) return failure(ERROR_INVALID_PRINTER_NAME);
  const SecurityDescriptor descriptor = printerSecurity(*printer);
  if (!mayAccess(c.connection.peer, descriptor, READ_CONTROL)) return failure(ERROR_ACCESS_DENIED);
  WireWriter w;
  const auto bytes = selfRelativeBytes(partsOf(descriptor, parts));
  w.blob(bytes.data(), bytes.size());
  return success(w);
}

// Starts from the descriptor in force, replaces only the parts named in the request and stores the
// result whole, so the other parts survive a partial change.
Bytes setPrinterSecurity(CallContext& c, WireReader& r) {
  const std::u16string name = r.text();
  const SECURITY_INFORMATION parts = r.u32();
  const Bytes given = r.blob();
  if (parts & ~kServedParts) return failure(ERROR_PRIVILEGE_NOT_HELD);
  auto changes = readSecurityDescriptor(given.data());
  if (given.empty() || !changes) return failure(ERROR_INVALID_SECURITY_DESCR);
  auto printer = readPrinter(name);
  if (!printer) return failure(ERROR_INVALID_PRINTER_NAME);
  SecurityDescriptor descriptor = printerSecurity(*printer);
  // The check runs on the descriptor as it stood before the change, so the new owner or DACL
  // cannot grant the right to install itself.
  if (!mayAccess(c.connection.peer, descriptor, rightsToWrite(parts))) return failure(ERROR_ACCESS_DENIED);
  if (parts & OWNER_SECURITY_INFORMATION) {
    // An owner cannot be removed, only replaced. The group has no such check and becomes unset
    // when the given descriptor has none.
    if (!changes->owner) return failure(ERROR_INVALID_OWNER);
    descriptor.owner = changes->owner;
  }
  if (parts & GROUP_SECURITY_INFORMATION) descriptor.group = changes->group;
  if (parts & DACL_SECURITY_INFORMATION) {
    descriptor.dacl = changes->dacl;
    // Only the protected flag is taken from the given descriptor; the other control bits keep
    // their stored state.
    descriptor.control = (descriptor.control & ~SE_DACL_PROTECTED) | (changes->control & SE_DACL_PROTECTED);
  }
  const auto bytes = selfRelativeBytes(descriptor);
  printer->securityDescriptor.assign(bytes.begin(), bytes.end());
  return writePrinter(*printer) ? success() : failure(ERROR_ACCESS_DENIED);
}

}  // namespace

SecurityDescriptor defaultPrinterSecurity() {
  SecurityDescriptor d;
  d.owner = wellknown::administrators();
  d.group = wellknown::localSystem();
  // Administrators and the local system have two entries each, because the printer and its
  // documents need different rights: one applies to the printer, the other is only inherited. The
  // creator-owner entry stands for whoever creates the document. Everyone also gets READ_CONTROL,
  // so that any user may read the descriptor.
  d.dacl = std::vector<Ace>{
      {ACCESS_ALLOWED_ACE_TYPE, 0, PRINTER_ALL_ACCESS, wellknown::administrators()},
      {ACCESS_ALLOWED_ACE_TYPE, kDocuments, kDocumentRights, wellknown::administrators()},
      {ACCESS_ALLOWED_ACE_TYPE, 0, PRINTER_ALL_ACCESS, wellknown::localSystem()},
      {ACCESS_ALLOWED_ACE_TYPE, kDocuments, kDocumentRights, wellknown::localSystem()},
      {ACCESS_ALLOWED_ACE_TYPE, kDocuments, kDocumentRights, wellknown::creatorOwner()},
      {ACCESS_ALLOWED_ACE_TYPE, 0, PRINTER_ACCESS_USE | READ_CONTROL, wellknown::everyone()},
  };
  return d;
}

// An empty descriptor and one that cannot be parsed both lead to the default, so callers always
// have one to check against. Nothing is written back here.
SecurityDescriptor printerSecurity(const PrinterRecord& record) {
  if (!record.securityDescriptor.empty())
    if (auto descriptor = readSecurityDescriptor(record.securityDescriptor.data())) return *descriptor;
  return defaultPrinterSecurity();
}

void registerPrinterSecurityOps(Dispatcher& d) {
  d.add(kOpGetPrinterSecurity, getPrinterSecurity);
  d.add(kOpSetPrinterSecurity, setPrinterSecurity);
}

}  // namespace platform::spooler
