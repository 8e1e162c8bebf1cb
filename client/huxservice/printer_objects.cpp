/*
 * Attribute, driver, location and comment changes are read-modify-write: the printer's record is
 * fetched whole, one part is replaced and the rest goes back as it was read. Memory that the
 * security calls allocate is held in LocalPtr, and the ACL and SID pointers point into it, so the
 * holder must outlive their use. Removing a queue has a fixed order: count the port's users, purge
 * and delete the printer, drop the store entry, then delete the port on a background thread.
 * PortDeletions keeps those threads, the one state shared here, until they are joined.
 */
#include "client/huxservice/printer_objects.h"

#include <sddl.h>
#include <winspool.h>

#include <memory>
#include <mutex>
#include <thread>

#include "common/account_helpers.h"
#include "common/config_store.h"
#include "common/opened_printer.h"
#include "common/printer_helpers.h"
#include "common/process_helpers.h"
#include "common/product.h"
#include "common/queue_records.h"
#include "common/scoped_handle.h"

namespace {

// The security calls used below return blocks that must be released with LocalFree, not with
// delete or free. unique_ptr skips the deleter for null, so a failed call's null result can be
// stored as it is.
struct LocalFreeDeleter {
  void operator()(void* block) const { LocalFree(block); }
};
template <typename T>
using LocalPtr = std::unique_ptr<T, LocalFreeDeleter>;

constexpr DWORD kIPrintChecks = 30;
constexpr DWORD kIPrintPollRounds = 30;

// The port deletions removeQueue starts, so that shutdown can wait for them.
class PortDeletions {
 public:
  // Built on first use. At process exit the destructor joins what is left, since destroying a
  // std::thread that is still joinable ends the process through std::terminate.
  static PortDeletions& instance() {
    static PortDeletions deletions;
    return deletions;
  }
  void start(const std::u16string& portName) {
    std::lock_guard lock(mutex_);
    // The lambda captures its own copy of the name because the caller's string may be gone before
    // the thread runs. The second copy is needed because a captured copy is const here, while
    // DeletePortW takes a writable pointer.
    threads_.emplace_back([portName] {
      std::u16string port = portName;
      DeletePortW(nullptr, nullptr, port.data());
    });
  }
  // Takes the list out under the lock and joins outside it, so a slow port deletion does not block
  // a start() on another thread. A deletion started after the swap is left for the next call.
  void waitForAll() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& thread : threads) thread.join();
  }
  ~PortDeletions() { waitForAll(); }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

// Reads the printer's level-5 record, lets `change` edit it and writes it
// back when `change` says so.
template <typename Change>
bool withAttributes(const std::u16string& printerName, Change change) {
  OpenedPrinter printer(printerName, PRINTER_ALL_ACCESS);
  if (!printer) return false;
  auto buffer = readPrinterInfo(printer.get(), 5);
  // A buffer shorter than the structure holds no record to edit. The strings the record points to
  // lie in this same buffer, so it must live until SetPrinterW has returned.
  if (buffer.size() < sizeof(PRINTER_INFO_5W)) return false;
  auto* info = reinterpret_cast<PRINTER_INFO_5W*>(buffer.data());
  // An edit that returns false has nothing to write, and that counts as success;
  // getPrinterAttributes uses this to read without changing the printer.
  if (!change(*info)) return true;
  return SetPrinterW(printer.get(), 5, buffer.data(), 0) != FALSE;
}

// The same at level 2.
template <typename Change>
bool withPrinterInfo(const std::u16string& printerName, Change change) {
  OpenedPrinter printer(printerName, PRINTER_ALL_ACCESS);
  if (!printer) return false;
  auto buffer = readPrinterInfo(printer.get(), 2);
  if (buffer.size() < sizeof(PRINTER_INFO_2W)) return false;
  // The edit may store pointers of its own in the record; the strings behind them belong to the
  // calling function and must stay alive until SetPrinterW returns.
  change(*reinterpret_cast<PRINTER_INFO_2W*>(buffer.data()));
  return SetPrinterW(printer.get(), 2, buffer.data(), 0) != FALSE;
}

// Null when the text is not a valid SID; the callers test for that before they use the pointer.
LocalPtr<void> sidFromText(const char16_t* text) {
  PSID sid = nullptr;
  if (!ConvertStringSidToSidW(text, &sid)) return nullptr;
  return LocalPtr<void>(sid);
}

// The printer's DACL in a descriptor that owns it.
bool readPrinterDacl(const std::u16string& printerName, LocalPtr<void>& descriptor, PACL* dacl) {
  PSECURITY_DESCRIPTOR block = nullptr;
  const DWORD result = GetNamedSecurityInfoW(printerName.c_str(), SE_PRINTER, DACL_SECURITY_INFORMATION, nullptr,
                                             nullptr, dacl, nullptr, &block);
  // Taken over before the result is looked at, so the block is released on the failure path too.
  // The DACL pointer leads into this block and is valid as long as the descriptor is held.
  descriptor.reset(block);
  return result == ERROR_SUCCESS;
}

bool writePrinterDacl(const std::u16string& printerName, PACL dacl) {
  std::u16string name = printerName;
  return SetNamedSecurityInfoW(name.data(), SE_PRINTER, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr) ==
         ERROR_SUCCESS;
}

}  // namespace

bool removeQueue(const std::u16string& queueUuid) {
  const std::u16string printerName = getQueuePrinterName(queueUuid);
  if (printerName.empty()) return true;
  const std::u16string port = getPrinterPortName(printerName);
  // Counted while the printer still exists, so a port that it alone uses gives 1; with a second
  // printer the count is 2 and the port stays. The -1 for the shared port or a failed listing also
  // keeps the port.
  const int32_t users = countPrintersOnPort(port);
  const bool deletePort = !port.empty() && (users == 0 || users == 1);
  // The store entry goes after the printer, so a failed deletion leaves the queue in place for
  // another try. The port comes last because the spooler does not delete a port that a printer
  // still uses.
  if (!deletePrinterByName(printerName)) return false;
  deleteQueue(queueUuid);
  if (deletePort) PortDeletions::instance().start(port);
  return true;
}

void waitForPortDeletions() { PortDeletions::instance().waitForAll(); }

bool deletePrinterByName(const std::u16string& printerName) {
  // DeletePrinter merely marks a printer for deletion while it has jobs, so the jobs go first. The
  // purge result is not needed: a printer that cannot be opened is handled by the open that
  // follows.
  purgePrinterJobs(printerName);
  OpenedPrinter printer(printerName, PRINTER_ALL_ACCESS);
  // Only the spooler's word that there is no such printer counts as gone:
  // a refusal or a spooler that does not answer leaves the printer there.
  if (!printer) return GetLastError() == ERROR_INVALID_PRINTER_NAME;
  return DeletePrinter(printer.get()) != FALSE;
}

int32_t countPrintersOnPort(const std::u16string& portName) {
  if (portName == product::kSharedPortName) return -1;
  // The call without a buffer asks for the size. It succeeds when there is nothing to list and
  // otherwise has to fail with ERROR_INSUFFICIENT_BUFFER; another error gives -1, which callers
  // can tell from a real count of 0.
  DWORD needed = 0, returned = 0;
  if (EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &returned)) return 0;  // no printers
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) return -1;
  std::vector<BYTE> buffer(needed);
  if (!EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), needed, &needed, &returned) ||
      GetLastError() != ERROR_SUCCESS)
    return -1;
  const auto* printers = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  int32_t count = 0;
  for (DWORD i = 0; i < returned; ++i)
    if (printers[i].pPortName && portName == printers[i].pPortName) ++count;
  return count;
}

bool removeIPrintPrinter(const std::u16string& printerName, DWORD checkIntervalMs) {
  if (printerName.find(u'"') != std::u16string::npos) return false;
  runAndPoll(u"iprntcmd -d \"" + printerName + u"\"", kIPrintPollRounds);
  // The first check comes without a wait, so 30 checks have at most 29 waits between them, about
  // 29 seconds at the default interval.
  for (DWORD check = 0; check < kIPrintChecks; ++check) {
    if (check) Sleep(checkIntervalMs);
    if (!canOpenPrinter(printerName)) return true;
  }
  return false;
}

bool purgePrinterJobs(const std::u16string& printerName) {
  OpenedPrinter printer(printerName, PRINTER_ALL_ACCESS);
  if (!printer) return false;
  // Level 0 with a null record makes this a control command instead of a write of settings.
  SetPrinterW(printer.get(), 0, nullptr, PRINTER_CONTROL_PURGE);
  return true;
}

bool setPrinterLocationAndComment(const std::u16string& printerName, const std::u16string& location,
                                  const std::u16string& comment) {
  // The record's string pointers are not const, so both texts are copied here, in a frame that
  // outlives the write.
  std::u16string newLocation = location, newComment = comment;
  return withPrinterInfo(printerName, [&](PRINTER_INFO_2W& info) {
    info.pLocation = newLocation.data();
    info.pComment = newComment.data();
  });
}

bool setPrinterDriverName(const std::u16string& printerName, const std::u16string& driverName) {
  std::u16string newDriver = driverName;
  return withPrinterInfo(printerName, [&](PRINTER_INFO_2W& info) {
    info.pDriverName = newDriver.data();
    info.pSecurityDescriptor = nullptr;  // the printer's security stays as it is
  });
}

bool getPrinterAttributes(const std::u16string& printerName, DWORD& attributes) {
  return withAttributes(printerName, [&](PRINTER_INFO_5W& info) {
    // Reached once the record has been read; on failure the caller's variable keeps its value.
    attributes = info.Attributes;
    return false;
  });
}

bool setPrinterAttributes(const std::u16string& printerName, DWORD attributes) {
  return withAttributes(printerName, [&](PRINTER_INFO_5W& info) {
    info.Attributes = attributes;
    return true;
  });
}

bool modifyPrinterAttributes(const std::u16string& printerName, DWORD set, DWORD clear) {
  return withAttributes(printerName, [&](PRINTER_INFO_5W& info) {
    // Clearing comes last, so a bit in both masks ends up cleared: 0x41 with set 0x08 and clear
    // 0x09 becomes 0x49, then 0x40.
    info.Attributes = (info.Attributes | set) & ~clear;
    return true;
  });
}

bool getPrinterDaclString(const std::u16string& printerName, std::u16string& sddl) {
  LocalPtr<void> descriptor;
  PACL dacl = nullptr;
  if (!readPrinterDacl(printerName, descriptor, &dacl)) return false;
  // This descriptor borrows the ACL inside `descriptor`, which therefore has to stay alive until
  // the conversion to text is done.
  SECURITY_DESCRIPTOR onlyDacl;
  if (!InitializeSecurityDescriptor(&onlyDacl, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&onlyDacl, TRUE, dacl, FALSE))
    return false;
  LPWSTR text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(&onlyDacl, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                            &text, nullptr))
    return false;
  LocalPtr<WCHAR> owned(text);
  sddl = text;
  return true;
}

bool setPrinterDacl(const std::u16string& printerName, const std::u16string& sddl) {
  PSECURITY_DESCRIPTOR block = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.empty() ? kDefaultPrinterDacl : sddl.c_str(),
                                                            SDDL_REVISION_1, &block, nullptr))
    return false;
  LocalPtr<void> descriptor(block);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  // A text such as "O:SY" parses but has no DACL. A null DACL is refused as well, since writing
  // one would give everyone full access.
  if (!GetSecurityDescriptorDacl(block, &present, &dacl, &defaulted) || !present || !dacl) return false;
  return writePrinterDacl(printerName, dacl);
}

bool getPrinterOwner(std::u16string& account, std::u16string& domain, const std::u16string& objectName,
                     SE_OBJECT_TYPE objectType) {
  PSECURITY_DESCRIPTOR block = nullptr;
  PSID owner = nullptr;
  const DWORD result = GetNamedSecurityInfoW(objectName.c_str(), objectType, OWNER_SECURITY_INFORMATION, &owner,
                                             nullptr, nullptr, nullptr, &block);
  // The owner SID points into this block, so it is held until both lookups are done.
  LocalPtr<void> descriptor(block);
  if (result != ERROR_SUCCESS || !owner) return false;
  DWORD nameSize = 0, domainSize = 0;
  SID_NAME_USE use;
  // This lookup is expected to fail and serves to get the lengths, NULs included. A name length
  // still at 0 means that no account was found for the SID.
  LookupAccountSidW(nullptr, owner, nullptr, &nameSize, nullptr, &domainSize, &use);
  if (nameSize == 0) return false;
  std::vector<WCHAR> name(nameSize), domainName(domainSize ? domainSize : 1);
  if (!LookupAccountSidW(nullptr, owner, name.data(), &nameSize, domainName.data(), &domainSize, &use)) return false;
  account = name.data();
  domain = domainName.data();
  return true;
}

bool setPrinterOwner(const std::u16string& objectName, SE_OBJECT_TYPE objectType, const std::u16string& account,
                     const std::u16string& domain) {
  LocalPtr<void> wellKnown;
  std::vector<BYTE> lookedUp;
  PSID owner = nullptr;
  // These two accounts go by fixed SIDs because Windows translates their names in some language
  // editions, where looking up the English name can fail.
  if (account == u"Administrators" && domain == u"BUILTIN") {
    wellKnown = sidFromText(u"S-1-5-32-544");
    owner = wellKnown.get();
  } else if (account == u"SYSTEM" && domain == u"NT AUTHORITY") {
    wellKnown = sidFromText(u"S-1-5-18");
    owner = wellKnown.get();
  } else if (lookupAccountSid(account, domain, &lookedUp) == 1) {
    owner = lookedUp.data();
  }
  if (!owner) return false;
  ScopedHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.receive())) return false;
  // The privilege allows a new owner even where the object's access list does not grant that
  // right, so it has to be enabled before the write. It is switched off again whether or not the
  // write succeeded.
  enablePrivilege(token.get(), u"SeTakeOwnershipPrivilege", true);
  std::u16string name = objectName;
  const DWORD result =
      SetNamedSecurityInfoW(name.data(), objectType, OWNER_SECURITY_INFORMATION, owner, nullptr, nullptr, nullptr);
  enablePrivilege(token.get(), u"SeTakeOwnershipPrivilege", false);
  return result == ERROR_SUCCESS;
}

// Looks the account up twice, first for the sizes and then for the bytes. *sid is assigned at the
// very end, after IsValidSid, so the caller's bytes are unchanged on 0 and -2.
int32_t lookupAccountSid(const std::u16string& account, const std::u16string& domain, std::vector<BYTE>* sid) {
  if (account.empty() || domain.empty() || !sid) return -2;
  const std::u16string qualified = domain + u"\\" + account;
  DWORD sidSize = 0, domainSize = 0;
  SID_NAME_USE use;
  LookupAccountNameW(nullptr, qualified.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use);
  if (sidSize == 0) return 0;
  std::vector<BYTE> buffer(sidSize);
  std::vector<WCHAR> referencedDomain(domainSize ? domainSize : 1);
  if (!LookupAccountNameW(nullptr, qualified.c_str(), buffer.data(), &sidSize, referencedDomain.data(), &domainSize,
                          &use) ||
      !IsValidSid(buffer.data()))
    return 0;
  *sid = std::move(buffer);
  return 1;
}

bool grantLocalPrinterRights(const std::u16string& printerName) {
  LocalPtr<void> descriptor;
  PACL current = nullptr;
  if (!readPrinterDacl(printerName, descriptor, &current)) return false;
  // The table below borrows the raw pointers of these four SIDs, so the holders must outlive the
  // loop.
  const auto administrators = sidFromText(u"S-1-5-32-544");
  const auto creatorOwner = sidFromText(u"S-1-3-0");
  const auto everyone = sidFromText(u"S-1-1-0");
  const auto powerUsers = sidFromText(u"S-1-5-32-547");
  if (!administrators || !creatorOwner || !everyone || !powerUsers) return false;
  // Entries with these flags are inherited by the printer's documents and do not apply to the
  // printer itself. That is why Administrators and Power Users appear twice, once for each.
  constexpr DWORD kDocuments = OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE;
  const struct {
    PSID sid;
    DWORD rights;
    DWORD inheritance;
  } grants[] = {
      {administrators.get(), 0xF0010, kDocuments}, {administrators.get(), PRINTER_ALL_ACCESS, NO_INHERITANCE},
      {creatorOwner.get(), 0xF0010, kDocuments},   {everyone.get(), 0x20008, NO_INHERITANCE},
      {powerUsers.get(), 0xF0010, kDocuments},     {powerUsers.get(), PRINTER_ALL_ACCESS, NO_INHERITANCE},
  };
  // Each entry merged into the result of the one before.
  LocalPtr<ACL> merged;
  PACL acl = current;
  for (const auto& grant : grants) {
    EXPLICIT_ACCESS_W entry{};
    entry.grfAccessPermissions = grant.rights;
    // GRANT_ACCESS adds to the rights a trustee already has. SET_ACCESS would discard them,
    // including the entry given to the same group one step earlier.
    entry.grfAccessMode = GRANT_ACCESS;
    entry.grfInheritance = grant.inheritance;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    entry.Trustee.ptstrName = static_cast<LPWSTR>(grant.sid);
    PACL next = nullptr;
    if (SetEntriesInAclW(1, &entry, acl, &next) != ERROR_SUCCESS) return false;
    // The new list is a full copy, so the previous step's list can be freed now, but not before
    // the merge has read it. The printer's original list belongs to `descriptor` and is not freed
    // here.
    merged.reset(next);
    acl = next;
  }
  // The printer is first touched here, so a merge that fails midway leaves its access list
  // unchanged.
  return writePrinterDacl(printerName, acl);
}
