/*
 * Turns the stream of a printer's job status changes into reports for the server.
 * threadMonitorPrinter opens the printer and gives its arguments to a Watcher, whose run loop
 * passes each change to onStatus. Until a job is done, its snapshot is kept in cache_; the done
 * status hands that snapshot to report, which fills a record and starts a sender thread for it.
 * cache_ and lastReported_ are used by the watcher's thread alone and so need no lock.
 */
#include "common/printer_job_watcher.h"

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "common/account_helpers.h"
#include "common/ip_address.h"
#include "common/job_status_changes.h"
#include "common/opened_printer.h"
#include "common/os_version.h"
#include "common/printer_inventory.h"
#include "common/process_helpers.h"
#include "common/scoped_handle.h"
#include "common/trans/chux_comm_class.h"

namespace {

constexpr DWORD kFetchRetryMs = 1000;

struct Computer {
  std::u16string domain;  // of the account the watcher runs under
  DWORD major = 0, minor = 0;
  WORD servicePackMajor = 0, servicePackMinor = 0, architecture = 0;
  BYTE productType = 0;
};

Computer thisComputer() {
  Computer computer;
  DWORD userSize = 0, domainSize = 0;
  // The first call passes no buffers and asks only for the two sizes. If either stays 0, the
  // second call is skipped and the domain stays empty.
  getTokenUserAndDomain(nullptr, &userSize, nullptr, &domainSize);
  std::u16string user(userSize, u'\0'), domain(domainSize, u'\0');
  if (userSize && domainSize && getTokenUserAndDomain(user.data(), &userSize, domain.data(), &domainSize))
    computer.domain = domain.c_str();
  getOsVersion(&computer.major, &computer.minor, &computer.servicePackMajor, &computer.servicePackMinor,
               &computer.architecture, &computer.productType);
  return computer;
}

// Text that gives no address must not stop the watcher: without the catch, the exception would
// leave the Watcher constructor and end the thread before a job was seen.
std::u16string resolvedAddress(const std::u16string& addressText) {
  try {
    return velmora::network::IPAddress(addressText).toWString();
  } catch (...) {
    return u"0.0.0.0";
  }
}

class Watcher {
 public:
  explicit Watcher(std::unique_ptr<PrinterJobWatcherArgs> args)
      : args_(std::move(args)), computer_(thisComputer()), resolved_(resolvedAddress(args_->addressText)) {}

  void run(HANDLE printer) {
    JobStatusChanges changes(printer);
    if (!changes.valid()) return;
    // Set only after the change object has proved valid. On an earlier return the event stays
    // unset, and the thread's end is the only sign the starter gets.
    if (args_->following) SetEvent(args_->following);
    // Without a stop from the starter the watcher waits on an event that
    // is never set.
    const ScopedHandle never(args_->stop ? nullptr : CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const HANDLE stop = args_->stop ? args_->stop : never.get();
    std::vector<JobStatusChange> fetched;
    while (changes.next(stop, kFetchRetryMs, fetched))
      for (const auto& change : fetched) onStatus(printer, change);
  }

 private:
  // Each job's latest snapshot is its own, so that jobs printing at once
  // each report their own data.
  void onStatus(HANDLE printer, const JobStatusChange& change) {
    // Tested before the deleted bit: a status of 0x180, JOB_STATUS_PRINTED with
    // JOB_STATUS_DELETED, counts as printed and keeps its snapshot for the report.
    const bool done = change.status & (JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE);
    if (!done) {
      if (change.status & JOB_STATUS_DELETED) {
        cache_.erase(change.jobId);  // gone without being printed
      } else if (change.jobId != lastReported_) {
        // Statuses that trail in after the job's report are kept out of cache_, since they would
        // leave an entry there that no report uses up.
        remember(change.jobId, readJobInfo(printer, change.jobId));
      }
      return;
    }
    if (change.jobId == lastReported_) return;
    // Set before the lookup and the user filter, so a job without a snapshot or of another user
    // also counts as dealt with. When JOB_STATUS_PRINTED is followed by JOB_STATUS_COMPLETE for
    // the same job, the second stops at the check above.
    lastReported_ = change.jobId;
    const auto cached = cache_.find(change.jobId);
    if (cached == cache_.end()) return;  // no status came before it
    // This reference points into the cached buffer, so the entry may be erased only after report
    // has returned.
    const auto& job = *reinterpret_cast<const JOB_INFO_2W*>(cached->second.data());
    if (args_->userFilter.empty() || args_->userFilter == spoolerText(job.pUserName)) report(job);
    cache_.erase(cached);
  }

  // A snapshot replaces the one before only when it counts pages, so that
  // the report carries the last page count the spooler gave.
  void remember(DWORD jobId, std::vector<BYTE> snapshot) {
    if (snapshot.empty()) return;
    auto cached = cache_.find(jobId);
    // The first snapshot is kept even with 0 pages, so that the job can be reported at all. With
    // page counts 0, 3, 0 in turn, the first is stored, the second replaces it and the third is
    // dropped.
    if (cached == cache_.end())
      cache_.emplace(jobId, std::move(snapshot));
    else if (reinterpret_cast<const JOB_INFO_2W*>(snapshot.data())->TotalPages != 0)
      cached->second = std::move(snapshot);
  }

  void report(const JOB_INFO_2W& job) {
    auto report = std::make_unique<PrinterJobReport>();
    report->serverAddress = args_->serverAddress;
    report->serverPort = args_->serverPort;
    fill(report->job, job);
    // The report is filled before the thread starts and released only once it has started; if the
    // start fails, the unique_ptr still owns the report and frees it.
    if (startDetachedThread(sendPrinterJobInfoThread, report.get()))
      static_cast<void>(report.release());  // the sender's now
  }

  void fill(trans::PrinterJobInfo& r, const JOB_INFO_2W& job) const {
    r.watcherFlag = args_->flag == 1 ? 1 : 0;
    r.osMajor = static_cast<int32_t>(computer_.major);
    r.osMinor = static_cast<int32_t>(computer_.minor);
    r.servicePackMajor = computer_.servicePackMajor;
    r.servicePackMinor = computer_.servicePackMinor;
    r.processorArchitecture = computer_.architecture;
    r.productType = computer_.productType;
    // Without a DEVMODE these four fields keep the values a new record starts with.
    if (job.pDevMode) {
      r.colour = static_cast<uint16_t>(job.pDevMode->dmColor);
      r.copies = static_cast<uint16_t>(job.pDevMode->dmCopies);
      r.duplex = static_cast<uint16_t>(job.pDevMode->dmDuplex);
      r.paperSize = static_cast<uint16_t>(job.pDevMode->dmPaperSize);
    }
    r.printerName = spoolerText(job.pPrinterName);
    r.userName = spoolerText(job.pUserName);
    r.documentName = spoolerText(job.pDocument);
    r.driverName = spoolerText(job.pDriverName);
    r.notifyName = spoolerText(job.pNotifyName);
    // The flag decides, not the text: with the flag set, an empty override is sent as an empty
    // machine name.
    r.machineName = args_->overrideMachineName ? args_->machineNameOverride : spoolerText(job.pMachineName);
    r.totalPages = static_cast<uint16_t>(job.TotalPages);
    r.jobSize = static_cast<int32_t>(job.Size);
    r.domain = computer_.domain;
    r.shareName = args_->shareName;
    r.serverName = args_->serverName;
    r.location = args_->location;
    r.comment = args_->comment;
    r.portMonitor = args_->portMonitor;
    r.portName = args_->portName;
    r.lprQueueName = args_->lprQueueName;
    r.portNumber = static_cast<uint16_t>(args_->portNumber);
    r.snmpCommunity = args_->snmpCommunity;
    r.snmpIndex = static_cast<uint8_t>(args_->snmpIndex);
    r.printerAddress = args_->addressText;
    r.resolvedAddress = resolved_;
  }

  // args_ must stay declared before resolved_: members are initialised in this order, and
  // resolved_ is worked out from args_->addressText.
  std::unique_ptr<PrinterJobWatcherArgs> args_;
  Computer computer_;
  std::u16string resolved_;
  std::map<DWORD, std::vector<BYTE>> cache_;
  std::optional<DWORD> lastReported_;
};

}  // namespace

PrinterJobWatcherArgs makePrinterJobWatcherArgs(const CPrinterInventory& printer, const std::string& serverAddress,
                                                uint16_t serverPort) {
  PrinterJobWatcherArgs args;
  args.printerName = printer.getPrinterName();
  args.serverAddress = serverAddress;
  args.serverPort = serverPort;
  args.shareName = printer.getShareName();
  args.serverName = printer.getServerName();
  args.location = printer.getLocation();
  args.comment = printer.getComment();
  args.portMonitor = printer.getPortMonitor();
  args.portName = printer.getPortName();
  args.lprQueueName = printer.getLprQueueName();
  args.snmpCommunity = printer.getSnmpCommunity();
  args.portNumber = printer.getPortNumber();
  args.snmpIndex = printer.getSnmpIndex();
  // A host name is passed on as it stands; the Watcher constructor later tries to make an address
  // of it.
  args.addressText = printer.getIpAddress().empty() ? printer.getHostName() : printer.getIpAddress();
  return args;
}

DWORD WINAPI threadMonitorPrinter(LPVOID parameter) {
  std::unique_ptr<PrinterJobWatcherArgs> args(static_cast<PrinterJobWatcherArgs*>(parameter));
  try {
    OpenedPrinter printer(args->printerName, PRINTER_ACCESS_USE);
    if (!printer) return 0;
    // The arguments move into the Watcher, so args is null after this line. The temporary Watcher
    // is destroyed at the end of the statement, before the printer handle it works with closes.
    Watcher(std::move(args)).run(printer.get());
  } catch (...) {
    // A failed conversion ends this watcher, never its process.
  }
  return 0;
}

DWORD WINAPI sendPrinterJobInfoThread(LPVOID parameter) {
  // Takes over the report that Watcher::report released, so it is freed on each path, also when
  // connecting or sending throws.
  std::unique_ptr<PrinterJobReport> report(static_cast<PrinterJobReport*>(parameter));
  try {
    trans::CHUXCommClass server(report->serverAddress, report->serverPort);
    server.sendPrinterJobInfo(report->job);
  } catch (...) {
    // Reports are not retried.
  }
  return 0;
}
