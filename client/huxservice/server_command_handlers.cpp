#include "client/huxservice/server_command_handlers.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <vector>

#include "client/huxservice/chux_service.h"
#include "client/huxservice/print_divert.h"
#include "client/huxservice/print_job.h"
#include "client/huxservice/ps_inspection.h"
#include "client/huxservice/psparser.h"
#include "client/huxservice/snmp_status_query.h"
#include "client/huxservice/tray_notifications.h"
#include "common/config_store.h"
#include "common/file_helpers.h"
#include "common/ip_address.h"
#include "common/string_helpers.h"
#include "common/trans/chux_comm_class.h"
#include "common/trans/plain_name.h"

namespace client {
namespace {


// The transport's levels as event-log levels.
EventSinkLevel eventLevelOf(trans::LogLevel level) {
  switch (level) {
    case trans::LogLevel::Information: return EventSinkLevel::Information;
    case trans::LogLevel::Warning: return EventSinkLevel::Warning;
    case trans::LogLevel::Error: return EventSinkLevel::Error;
  }
  return EventSinkLevel::Information;
}

// The transport's log lines go to the service's event log at their level.
trans::LogCallback serviceLog(CHUXService& service) {
  return [&service](const std::string& text, int errorCode, trans::LogLevel level) {
    service.writeEventLog(errorCode ? text + " (error " + std::to_string(errorCode) + ")" : text,
                          eventLevelOf(level));
  };
}

// The UTF-16 form of a name from a server when it is one plain name.
std::optional<std::u16string> plainName(const std::string& text) {
  try {
    std::u16string name = utf8ToWide(text);
    if (trans::isPlainName(name)) return name;
  } catch (const std::range_error&) {
    // Not text: no name.
  }
  return std::nullopt;
}

// The held job with the server job UUID, adopting its held file when the
// list does not know it yet. The caller holds the job list lock. An empty
// UUID names no job: jobs still being registered have none.
std::shared_ptr<CPrintJob> heldJob(CHUXService& service, const std::string& jobId) {
  if (jobId.empty() || !service.ensureJobForUuid(jobId)) return nullptr;
  return service.findJobByUuid(jobId);
}

// --- 34: page information -----------------------------------------------

constexpr uint8_t kPageInfoCounted = 0, kPageInfoTimeLimit = 1, kPageInfoNotPostScript = 2, kPageInfoNotHeld = 3;

uint8_t pageInfoCode(const PsJobInfo& info) {
  if (!info.isPostScript) return kPageInfoNotPostScript;
  return info.timeLimitReached ? kPageInfoTimeLimit : kPageInfoCounted;
}

// A count as its u16 field: -1 (none) as 65535, more than the field holds
// as the most it holds rather than a smaller number.
uint16_t wireCount(int32_t count) {
  if (count < 0 || count > 0xFFFF) return 0xFFFF;
  return static_cast<uint16_t>(count);
}

struct ProbedPages {
  int32_t result = 0;
  int32_t colourModel = -1, colourPages = -1, greyPages = -1;
};

// The probe's time limit is the server's in milliseconds.
ProbedPages probeJobPages(CHUXService& service, const std::u16string& dataFile, int32_t timeLimit) {
  ProbedPages probed;
  const PsParserHandle module = psparserInit(service.probePipeSecurity());
  if (!module) return probed;
  probed.result = psparserAnalyse(module, getInstallDir(), dataFile, static_cast<DWORD>(std::max(timeLimit, 0)));
  if (probed.result == 1) {
    probed.colourModel = psparserGetColorModel();
    probed.colourPages = psparserGetColorPages();
    probed.greyPages = psparserGetMonoPages();
  }
  psparserCleanup(module);
  return probed;
}

// --- 24: the hand-over point's side -------------------------------------

// A ticket names the server that ordered the hand-over; only a configured
// server may put jobs on this computer. Its sender is the holding client,
// which is no server, so the ticket's server is what is checked.
bool isAcceptedTicketServer(const CHUXService& service, const std::string& serverAddress) {
  return service.settings().acceptServerCommandsFromAnyAddress ||
         configuredServerWithAddress(service, serverAddress).has_value();
}

void refuseTicket(CHUXService& service, trans::CHUXCommClass& command) {
  std::string serverAddress;
  uint16_t serverPort = 0;
  std::u16string userName, documentName;
  command.getHandOverTicketFile(0, u"", serverAddress, serverPort, userName, documentName, serviceLog(service));
}

// A folder of its own below the spool folder for one incoming job file, so
// that a file still arriving is never taken for a held job, and two
// tickets for one job never write into one file. Removed with what is left
// in it.
class IncomingFolder {
 public:
  explicit IncomingFolder(const std::u16string& spoolFolder)
      : path_(spoolFolder + u"\\incoming-" + createUuidWString()) {
    made_ = CreateDirectoryW(path_.c_str(), nullptr) != FALSE;
  }
  ~IncomingFolder() {
    if (made_) deleteDirectoryTree(path_.c_str());
  }
  IncomingFolder(const IncomingFolder&) = delete;
  IncomingFolder& operator=(const IncomingFolder&) = delete;
  bool made() const { return made_; }
  std::u16string file(const std::u16string& name) const { return path_ + u"\\" + name; }

 private:
  std::u16string path_;
  bool made_ = false;
};

// --- 43: the client's status --------------------------------------------

// The outside status library's one export, by ordinal 1: fills four
// values for a process (by id, or by image name with id 0); 0 on failure.
using ProcessStatusFunction = BOOL(WINAPI*)(DWORD processId, LPCWSTR imageName, DWORD* value1, DWORD* value2,
                                           DWORD* value3, DWORD* value4);
constexpr char16_t kStatusLibrary[] = u"pstat.dll";
constexpr char16_t kServiceImageName[] = u"velmorasrv.exe";

bool mayLoadStatusLibrary(const CHUXService& service) {
  const DWORD major = service.getOsMajorVersion(), minor = service.getOsMinorVersion();
  return major > 5 || (major == 5 && minor == 1 && service.getServicePackMajor() >= 1);
}

std::array<DWORD, 4> readProcessStatus() {
  std::array<DWORD, 4> values{};
  HMODULE library = LoadLibraryW(kStatusLibrary);
  if (!library) return values;
  auto status = reinterpret_cast<ProcessStatusFunction>(GetProcAddress(library, MAKEINTRESOURCEA(1)));
  if (status) {
    status(0, kServiceImageName, &values[0], &values[1], &values[2], &values[3]);
    if (!status(GetCurrentProcessId(), u"", &values[0], &values[1], &values[2], &values[3])) values = {};
  }
  FreeLibrary(library);
  return values;
}

// Enters and leaves the service's locks, showing that none is held for
// good. They are entered in the service's one lock order, so that the check
// never deadlocks against a thread that holds one and waits for the next.
void passThroughServiceLocks(CHUXService& service) {
  ServiceLock* const inOrder[] = {&service.jobListLock(),     &service.followPrintThreadLock(),
                                  &service.threadListLock(),  &service.queueRegistryLock(),
                                  &service.lprLock(),         &service.activeNamesLock()};
  for (ServiceLock* lock : inOrder) lock->enter();
  for (ServiceLock* lock : inOrder) lock->leave();
}

}  // namespace

std::optional<std::u16string> configuredServerWithAddress(const CHUXService& service, const std::string& address,
                                                          const ResolveFailure& onResolveFailure) {
  const velmora::network::IPAddress peer(address);
  if (peer.isUnspecified()) return std::nullopt;
  const std::string peerText = peer.toString();
  for (const auto& server : service.getServerList()) {
    const std::u16string ip = getServerIp(server);
    try {
      const auto resolved = velmora::network::IPAddress::resolve(ip);
      if (!resolved.isUnspecified() && resolved.toString() == peerText) return server;
    } catch (const std::exception& e) {
      if (onResolveFailure) onResolveFailure(ip, e.what());
    } catch (...) {
      if (onResolveFailure) onResolveFailure(ip, "");
    }
  }
  return std::nullopt;
}

void handleQueueRequest(CHUXService& service, trans::CHUXCommClass& command) {
  std::string queueUuid;
  uint16_t action = 0;
  if (command.getQueueRequest(queueUuid, action) != trans::kDone || action > 1) return;
  // The queue UUID becomes a registry key and a port name.
  const auto queue = plainName(queueUuid);
  if (!queue) {
    service.writeEventLog("Queue request refused: the queue UUID is not one plain name", EventSinkLevel::Warning);
    return;
  }
  ScopedServiceLock lock(service.queueInstallLock());
  if (action == 0) {
    std::u16string printerName;
    service.queueWork().installQueue(*queue, printerName, 0, u"");
  } else {
    service.queueWork().removeQueue(*queue);
  }
}

void handleHandOverRequest(CHUXService& service, trans::CHUXCommClass& command) {
  std::string jobId;
  if (command.getHandOverRequest(jobId) != trans::kDone) return;
  // Empty texts tell the exchange that the job is not held here.
  std::u16string dataFile, userName, document;
  {
    ScopedServiceLock lock(service.jobListLock());
    if (const auto job = heldJob(service, jobId)) {
      job->clearTimers();
      dataFile = job->dataFilePath();
      userName = job->userName();
      document = job->document();
    }
  }
  // The transfer runs without the lock; the job stays held here whatever
  // its outcome.
  command.sendHandOverTicketFile(dataFile, userName, document, serviceLog(service));
  service.clearRedundancyFlag();
}

void handleHandOverTicket(CHUXService& service, trans::CHUXCommClass& command) {
  std::string jobId;
  uint32_t fileSize = 0;
  // The reader refuses a job id that is not one plain name.
  if (command.getHandOverTicket(jobId, fileSize) != trans::kDone) return;
  const std::u16string name = utf8ToWide(jobId);
  const std::string& orderedBy = command.handOverTicketServerAddress();
  if (!isAcceptedTicketServer(service, orderedBy)) {
    service.writeEventLog("Hand-over ticket refused: " + orderedBy + " is not a configured server (" + jobId + ")",
                          EventSinkLevel::Warning);
    refuseTicket(service, command);
    return;
  }
  bool held = false;
  {
    ScopedServiceLock lock(service.jobListLock());
    held = service.ensureJobForUuid(jobId);
  }
  IncomingFolder incoming(service.getSpoolPath());
  if (held || !incoming.made()) {
    if (!held) service.writeEventLog("Hand-over ticket refused: no folder for the incoming job file (" + jobId + ")",
                                     EventSinkLevel::Error);
    refuseTicket(service, command);
    return;
  }
  const std::u16string arriving = incoming.file(name + kDivertedJobSuffix);
  std::string serverAddress;
  uint16_t serverPort = 0;
  std::u16string userName, documentName;
  const std::u16string jobFile = service.getSpoolPath() + u"\\" + name + kDivertedJobSuffix;
  // The job is in the list before the holding client hears that it is
  // stored: it may delete its own copy then.
  const auto keep = [&] {
    ScopedServiceLock lock(service.jobListLock());
    // Another ticket for the job may have come first; its file stays.
    if (service.ensureJobForUuid(jobId)) return false;
    if (!MoveFileExW(arriving.c_str(), jobFile.c_str(), 0)) {
      service.writeEventLog("Hand-over ticket: the received job file cannot be moved into the spool folder (" +
                                jobId + "), error " + std::to_string(GetLastError()),
                            EventSinkLevel::Error);
      return false;
    }
    service.createJob(userName, documentName, serverAddress, serverPort, jobFile, jobId, 1);
    return true;
  };
  command.getHandOverTicketFile(1, arriving, serverAddress, serverPort, userName, documentName, serviceLog(service),
                                keep);
}

void handleClientMessageRequest(CHUXService& service, trans::CHUXCommClass& command) {
  const std::string peer = command.getPeerAddress();
  int32_t sessionId = 0;
  if (command.getClientMessageRequest(sessionId) != trans::kDone) return;
  const auto sender = configuredServerWithAddress(service, peer, [&](const std::u16string& ip, const std::string& why) {
    service.writeEventLog("VELMORA_CLIENT_MESSAGEREQUEST - unable to resolve serverip: " + wideToUtf8(ip) +
                              (why.empty() ? "" : " error was: " + why),
                          EventSinkLevel::Error);
  });
  const DWORD session = static_cast<DWORD>(sessionId);
  if (sender) {
    sendTrayRequestText(session, TRAY_REQUEST_SERVER_MESSAGES, *sender);
    return;
  }
  // Whichever server it was, the user hears of every server's messages.
  for (const auto& server : service.getServerList()) sendTrayRequestText(session, TRAY_REQUEST_SERVER_MESSAGES, server);
}

void handleJobPageInfoRequest(CHUXService& service, trans::CHUXCommClass& command) {
  std::string jobId;
  int32_t timeLimit = 0;
  uint16_t analyse = 0;
  if (command.getJobPageInfoRequest(jobId, timeLimit, analyse) != trans::kDone || jobId.empty()) return;
  std::u16string dataFile;
  {
    ScopedServiceLock lock(service.jobListLock());
    if (auto job = heldJob(service, jobId)) dataFile = job->dataFilePath();
  }
  if (dataFile.empty()) {
    command.sendJobPageInfo(jobId, uint16_t{0}, uint16_t{0}, kPageInfoNotHeld);
    return;
  }
  if (analyse == 0) {
    const PsJobInfo info = inspectPostScriptJob(dataFile, timeLimit);
    command.sendJobPageInfo(jobId, wireCount(info.pages), wireCount(info.copies), pageInfoCode(info));
    return;
  }
  const ProbedPages probed = probeJobPages(service, dataFile, timeLimit);
  command.sendJobPageInfo(jobId, uint8_t{0}, wireCount(probed.colourModel), wireCount(probed.colourPages),
                          wireCount(probed.greyPages), probed.result);
}

void handlePrinterStatusQuery(CHUXService& service, trans::CHUXCommClass& command) {
  answerPrinterStatusQuery(service, command);
}

void handleClientStatus(CHUXService& service, trans::CHUXCommClass& command) {
  std::array<DWORD, 4> values{};
  if (mayLoadStatusLibrary(service)) values = readProcessStatus();
  passThroughServiceLocks(service);
  command.sendClientStatus(1, "", wideToUtf8(service.settings().productVersion), static_cast<int32_t>(values[0]),
                           static_cast<int32_t>(values[1]), static_cast<int32_t>(values[2]),
                           static_cast<int32_t>(values[3]));
}

void handleTicketTimeEstimate(CHUXService& service, trans::CHUXCommClass& command) {
  std::string jobId;
  uint16_t unused = 0;
  int32_t estimate = 0;
  if (command.getTicketTimeEstimate(jobId, unused, estimate, serviceLog(service)) != trans::kDone) {
    service.writeEventLog("getTicketTimeEstimate failed", EventSinkLevel::Warning);
    return;
  }
  if (estimate < 0) {
    service.writeEventLog("getTicketTimeEstimate - negative estimate ignored (" + jobId + ")", EventSinkLevel::Warning);
  } else {
    ScopedServiceLock lock(service.jobListLock());
    if (const auto job = heldJob(service, jobId)) {
      if (estimate != 0)
        job->restartServerTimer(static_cast<uint32_t>(estimate));
      else
        job->clearServerTimer();
    }
  }
  service.clearRedundancyFlag();
}

void handlePrintDivert(CHUXService& service, trans::CHUXCommClass& command) {
  const ServiceSettings& settings = service.settings();
  storePrintDivert(command, service.getSpoolPath(), settings.printDivertTargetDirectory, settings.tempDir);
}

}  // namespace client
