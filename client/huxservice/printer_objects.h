// Operations on one local spooler printer: removing a queue's printer and
// port, deleting and purging printers, a printer of the iPrint client,
// location, comment, driver and attributes, and the printer's owner and
// access list. Each opens the printer by name, does its work and closes it;
// none keeps state or takes a lock (callers hold the queue-installation
// lock).
#pragma once

#include <aclapi.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// The access list of a printer given an empty SDDL text: the local system
// manages the printer and its documents, everyone prints and reads the
// permissions.
inline constexpr char16_t kDefaultPrinterDacl[] =
    u"D:(A;OIIO;RPWPSDRCWDWO;;;SY)(A;;LCSWSDRCWDWO;;;SY)(A;;SWRC;;;WD)";

// Removes the queue's printer, then its configuration-store entry and, when
// no other printer used it, its port (on a thread of its own). True when the
// queue had no printer or its printer was deleted; false, with the queue
// kept, when the printer could not be deleted.
bool removeQueue(const std::u16string& queueUuid);
// Waits for the port deletions removeQueue started (at shutdown).
void waitForPortDeletions();

// Purges the printer's jobs and deletes it. True when it was deleted or the
// spooler says it does not exist; false when it could not be opened for any
// other reason or the deletion failed.
bool deletePrinterByName(const std::u16string& printerName);

// The local printers whose port is exactly the name; -1 for the product's
// shared port and when the printers cannot be listed.
int32_t countPrintersOnPort(const std::u16string& portName);

// Asks the iPrint client's tool to delete the printer ("iprntcmd -d
// "<name>""), then checks up to 30 times, `checkIntervalMs` apart, whether
// the printer still opens; true as soon as it does not. A name with a quote
// is refused (false), since it would change the command line.
bool removeIPrintPrinter(const std::u16string& printerName, DWORD checkIntervalMs = 1000);

// Deletes every job of the printer; true when the printer opened.
bool purgePrinterJobs(const std::u16string& printerName);

bool setPrinterLocationAndComment(const std::u16string& printerName, const std::u16string& location,
                                  const std::u16string& comment);
// Switches the printer to another installed driver; its security stays.
bool setPrinterDriverName(const std::u16string& printerName, const std::u16string& driverName);

bool getPrinterAttributes(const std::u16string& printerName, DWORD& attributes);
bool setPrinterAttributes(const std::u16string& printerName, DWORD attributes);
// attributes = (attributes | set) & ~clear
bool modifyPrinterAttributes(const std::u16string& printerName, DWORD set, DWORD clear);

// The printer's DACL as SDDL (the DACL part only).
bool getPrinterDaclString(const std::u16string& printerName, std::u16string& sddl);
// Replaces the printer's DACL by the SDDL text's (kDefaultPrinterDacl for an
// empty text); false when the text has no DACL.
bool setPrinterDacl(const std::u16string& printerName, const std::u16string& sddl);

// The owner of a securable object (the callers use printers).
bool getPrinterOwner(std::u16string& account, std::u16string& domain, const std::u16string& objectName,
                     SE_OBJECT_TYPE objectType);
// Makes DOMAIN\account the object's owner ("BUILTIN\Administrators" and
// "NT AUTHORITY\SYSTEM" by their well-known SIDs), with the take-ownership
// privilege enabled for the call.
bool setPrinterOwner(const std::u16string& objectName, SE_OBJECT_TYPE objectType, const std::u16string& account,
                     const std::u16string& domain);

// The SID of DOMAIN\account: 1 with *sid filled, 0 when it cannot be looked
// up, -2 when the account or domain is empty or sid is null.
int32_t lookupAccountSid(const std::u16string& account, const std::u16string& domain, std::vector<BYTE>* sid);

// Adds the local printer rights (Administrators and Power Users manage the
// printer and its documents, creators their documents, everyone prints) to
// the printer's DACL.
bool grantLocalPrinterRights(const std::u16string& printerName);
