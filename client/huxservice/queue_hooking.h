// Bringing printers the product did not make under held printing and giving
// them back: hooking a local printer (the server names its queue, the
// printer is tagged and recorded as a local queue, its rights may be locked
// down and a spooler job monitor takes its jobs), unhooking it again,
// migrating a foreign printer to the queue the server names in its place,
// and the clean-up of queue records whose printer is gone. Also the
// printed-watcher, which hooks a printer once it has printed a job.
//
// The results are the command pipe's codes. Callers hold the queue
// installation lock or not: every operation takes it itself (it is
// re-entrant) around its local steps, never around a server exchange of its
// own making.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "client/huxservice/chux_service.h"
#include "client/huxservice/queue_work.h"
#include "client/huxservice/service_pipe.h"

namespace client {

// The server's queue status verdicts (command 13) and printer registration
// verdicts (command 20).
inline constexpr uint16_t kHookKnown = 1, kHookUnauthorised = 4, kHookReinstall = 3;
inline constexpr uint16_t kMigrateNothing = 1, kMigrateReplace = 2, kMigrateRemoveOnly = 3, kMigrateUnauthorised = 5;
// The acknowledgement codes of a replacement (command 21).
inline constexpr uint16_t kAckInstalled = 0, kAckInstallFailed = 1, kAckRemovalFailed = 2;
// What a hooked printer tells its server when it is given back (command 22).
inline constexpr uint16_t kQueueAccessUnhooked = 1;

// The port monitors of the iPrint client: a printer on one of them is
// removed through the iPrint client's own tool.
inline constexpr char16_t kIPrintDirectMonitor[] = u"iPrint Direct Port (Wkst Printer)";
inline constexpr char16_t kIPrintServerMonitor[] = u"iPrint Server Port (Wkst Printer)";

// 8 when the printer is a queue's already (the server is not asked), 7 when
// it cannot be opened and read, 4 when the server cannot be asked; the
// server's verdict 4 gives 5 and any verdict but 1 and 3 gives 6, with
// nothing recorded; a queue name that cannot be a key gives 2. Otherwise
// the queue is recorded and, for verdict 3, reinstalled (whose result is
// returned); the monitor starts. `automatic` is 1 when the printed-watcher
// hooks the printer.
ServicePipeResult hookPrinter(CHUXService& service, const std::u16string& printerName, const std::u16string& userName,
                              const std::u16string& userDomain, uint8_t automatic);

// Stops the monitor, gives back the saved rights, deletes the queue's
// records and the jobs of the printer that the service does not hold, and
// tells the server. The printer stays. True when the rights (if saved) were
// restored and the records deleted.
bool unhookPrinter(CHUXService& service, const std::u16string& queueUuid, const std::u16string& userName,
                   const std::u16string& userDomain);

// Asks the server for the printer's replacement and carries out its
// verdict: nothing (6), replace (the old printer removed and the queue
// installed: the installation's result), remove only (1 or 2),
// unauthorised (5), anything else: migration disabled (12). 4 when the
// server cannot be asked.
ServicePipeResult migratePrinter(CHUXService& service, const MigratingPrinter& printer);

// Deletes the records of the queues whose printer does not open, the
// queues of hooked printers excepted, in passes until a pass deletes
// nothing. Runs under the queue installation lock, so that a queue being
// installed (recorded before its printer exists) is never taken for stale.
void removeStaleQueueKeys(CHUXService& service);

// The printer's spooler jobs that the service holds (as paused spooler
// jobs of a hooked printer).
std::vector<DWORD> heldSpoolerJobsOf(CHUXService& service, const std::u16string& printerName);

// Deletes the printer's spooler jobs but those kept; true when the printer
// opened.
bool purgeJobsExcept(const std::u16string& printerName, const std::vector<DWORD>& keepJobIds);

// Watches the printer until one of its jobs has printed, then hooks it (as
// the automatic hook). Ends at the service's stop; the shutdown waits for
// it. False when the watcher's thread cannot be made.
bool startPrinterPrintedWatcher(CHUXService& service, const std::u16string& printerName);
DWORD WINAPI threadWatchPrinterPrinted(LPVOID parameter);

}  // namespace client
