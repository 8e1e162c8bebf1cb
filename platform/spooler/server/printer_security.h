// A printer's security descriptor, kept in its record; a printer without
// one has the default: Administrators and the local system manage the
// printer and its documents, the creator of a document manages that
// document, everyone prints.
#pragma once

#include <platform/security_descriptor.h>
#include <platform/spooler_records.h>

namespace platform::spooler {

SecurityDescriptor defaultPrinterSecurity();
SecurityDescriptor printerSecurity(const PrinterRecord& record);

}  // namespace platform::spooler
