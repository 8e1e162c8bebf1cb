#include "client/huxservice/background_checks.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/huxservice/chux_service.h"
#include "client/huxservice/job_intake.h"
#include "client/huxservice/redundancy.h"
#include "common/file_helpers.h"
#include "common/product.h"
#include "common/registry_helpers.h"
#include "common/scoped_handle.h"
#include "common/string_helpers.h"
#include "common/trans/chux_comm_class.h"

namespace client {
namespace {

constexpr DWORD kWatchdogStepMs = 1000;
constexpr DWORD kJobExistFirstWaitMs = 2000;
constexpr DWORD kJobExistPeriodMs = 3600000;
constexpr DWORD kJobExistLeastAgeSeconds = 3600;
constexpr DWORD kJobExistPaceMs = 500;

std::shared_ptr<ThreadParameters> takeParameters(LPVOID parameter) {
  std::unique_ptr<std::shared_ptr<ThreadParameters>> owned(static_cast<std::shared_ptr<ThreadParameters>*>(parameter));
  return *owned;
}

// --- test print ---------------------------------------------------------

bool writeTestPrintFile(const std::u16string& path) {
  ScopedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  constexpr DWORD kSize = sizeof kTestPrintText - 1;
  DWORD written = 0;
  const bool complete = WriteFile(file.get(), kTestPrintText, kSize, &written, nullptr) && written == kSize;
  file.reset();
  if (!complete) DeleteFileW(path.c_str());
  return complete;
}

void submitTestPrint(CHUXService& service) {
  const std::u16string uuid = createUuidWString();
  const std::u16string path = service.getSpoolPath() + u"\\" + uuid + kHeldJobSuffix;
  if (!writeTestPrintFile(path)) return;
  const ServiceSettings& settings = service.settings();
  auto job = service.createJob(u"", u"", "", 0, path, wideToUtf8(uuid), 0);
  {
    ScopedJobChange change(service, *job);
    job->setQueueUuid(settings.testPrintQueueUuid);
    job->setServerAddress(utf8ToWide(settings.serverAddress));
    job->setServerPort(settings.serverPort);
  }
  submitJobToServer(service, job, {}, "");
}

// --- server-contact watchdog --------------------------------------------

// The first job not yet handed over whose server has been silent too long,
// marked as handed over; none when there is none.
std::shared_ptr<CPrintJob> takeSilentServersJob(CHUXService& service) {
  const auto timeout = static_cast<uint32_t>(std::max(service.settings().serverReplyTimeout, 0));
  ScopedServiceLock lock(service.jobListLock());
  for (const auto& job : service.jobList()) {
    if (job->handled() == 1 || !job->isServerTimeoutExpired(timeout)) continue;
    job->markHandled();
    service.storeChangedJob(*job);
    return job;
  }
  return nullptr;
}

// --- job-exists check ----------------------------------------------------

struct AgedJob {
  std::string serverJobUuid;
  ServerEndpoint server;
};

std::vector<AgedJob> collectAgedJobs(CHUXService& service, uint32_t ageSeconds) {
  std::vector<AgedJob> aged;
  ScopedServiceLock lock(service.jobListLock());
  for (const auto& job : service.jobList())
    if (job->checkAge(ageSeconds)) aged.push_back({job->serverJobUuid(), serverOfJob(service, job, job->queueUuid())});
  return aged;
}

// The server does not know the job: it is dropped, unless it is being
// removed already; one that is printing is marked, and its print worker
// removes it when it ends.
void dropForgottenJob(CHUXService& service, const std::string& serverJobUuid) {
  ScopedServiceLock lock(service.jobListLock());
  if (!service.ensureJobForUuid(serverJobUuid)) return;
  const auto job = service.findJobByUuid(serverJobUuid);
  if (!job || job->deleting() == 1) return;
  if (job->printing() == 1) {
    job->beginDeleting();
    return;
  }
  removeJob(service, job);
  service.writeEventLog("Job " + serverJobUuid + " removed: jobExistOnServerCheck", EventSinkLevel::Information);
}

}  // namespace

void CHUXService::jobExistOnServerCheck(uint32_t ageSeconds, const ThreadParameters& parameters) {
  // Each job is asked about at its own server: a job held for another
  // server is unknown to the default one.
  std::map<ServerEndpoint, std::unique_ptr<trans::CHUXCommClass>> servers;
  for (const auto& aged : collectAgedJobs(*this, ageSeconds)) {
    auto& server = servers[aged.server];
    if (!server) server = std::make_unique<trans::CHUXCommClass>(aged.server.address, aged.server.port);
    bool exists = true;
    if (server->jobExistOnServer(aged.serverJobUuid, exists) == trans::kDone && !exists)
      dropForgottenJob(*this, aged.serverJobUuid);
    if (parameters.waitForStop(kJobExistPaceMs)) return;
  }
}

DWORD WINAPI threadTestPrint(LPVOID parameter) {
  const auto parameters = takeParameters(parameter);
  try {
    CHUXService& service = *g_service;
    const DWORD interval = service.settings().testPrintInterval;
    while (parameters->shutdown == 0) {
      submitTestPrint(service);
      if (parameters->waitForStop(interval)) break;
    }
  } catch (...) {
    // A failed conversion ends the test prints, never the service.
  }
  return 0;
}

DWORD WINAPI threadMonitorServerContactTimeout(LPVOID parameter) {
  const auto parameters = takeParameters(parameter);
  CHUXService& service = *g_service;
  const DWORD step = machineDword(u"ServerContactCheckIntervalms", kWatchdogStepMs);
  // At most one job a step: each hand-over starts the next step.
  while (!parameters->waitForStop(step)) {
    try {
      if (auto job = takeSilentServersJob(service)) redundancyPrint(service, job);
    } catch (...) {
      // The job's decision failed; the watchdog goes on with the others.
    }
  }
  return 0;
}

DWORD WINAPI threadJobExistOnServerCheck(LPVOID parameter) {
  const auto parameters = takeParameters(parameter);
  CHUXService& service = *g_service;
  const DWORD age = regGetDword(HKEY_LOCAL_MACHINE, product::kRegistryRoot, u"jobExistOnServerCheckAge");
  if (parameters->waitForStop(machineDword(u"JobExistCheckFirstWaitms", kJobExistFirstWaitMs))) return 0;
  if (age == 0) {
    parameters->waitForStop(INFINITE);  // the check is off for this run
    return 0;
  }
  const uint32_t ageSeconds = std::max(age, machineDword(u"JobExistCheckLeastAge", kJobExistLeastAgeSeconds));
  const DWORD period = machineDword(u"JobExistCheckPeriodms", kJobExistPeriodMs);
  do {
    try {
      service.jobExistOnServerCheck(ageSeconds, *parameters);
    } catch (...) {
      // One failed pass; the next one follows at the period.
    }
  } while (!parameters->waitForStop(period));
  return 0;
}

}  // namespace client
