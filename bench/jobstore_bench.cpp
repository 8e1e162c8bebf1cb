// Saving and loading the service's job store with 10,000 held jobs, and
// making one change durable with 10 and with 10,000 jobs held, on a private
// machine root. Aims: a save or a load under one second; a change costs the
// same however many jobs are held.
#include <benchmark/benchmark.h>

#include <string>

#include "client/huxservice/job_store.h"
#include "bench_main.h"

namespace {

constexpr int kJobs = 10000;
const std::string kFolder = "C:\\jobdata";

// A held job as the service keeps one: spooler information with a DEVMODE,
// a data file, its queue, server and printer.
std::shared_ptr<client::CPrintJob> heldJob(int n) {
  const std::string number = std::to_string(n);
  const std::u16string id = u"-" + std::u16string(number.begin(), number.end());
  std::u16string printer = u"Velmora Follow Me", user = u"anna.berg", document = u"Quarterly report" + id;
  std::u16string machine = u"\\\\WS-0042", driver = u"Generic PostScript Driver", port = u"VELMORA:";
  DEVMODEW devMode{};
  devMode.dmSize = sizeof devMode;
  devMode.dmCopies = 1;
  devMode.dmPaperSize = 9;
  PRINTER_INFO_2W printerInfo{};
  printerInfo.pPrinterName = printer.data();
  printerInfo.pPortName = port.data();
  printerInfo.pDriverName = driver.data();
  printerInfo.pDevMode = &devMode;
  JOB_INFO_2W jobInfo{};
  jobInfo.JobId = n;
  jobInfo.pPrinterName = printer.data();
  jobInfo.pMachineName = machine.data();
  jobInfo.pUserName = user.data();
  jobInfo.pDocument = document.data();
  jobInfo.pDriverName = driver.data();
  jobInfo.TotalPages = 12;
  jobInfo.Size = 250000;

  auto job = std::make_shared<client::CPrintJob>();
  job->getJobInfoBlob(printerInfo, jobInfo);
  job->setDataFilePath(u"C:\\Windows\\System32\\spool\\VELMORA\\6f1c0e2a-0000-4000-8000-" + id + u".velmora.x");
  job->setQueueUuid(u"0b7d4c52-1e3a-4f6b-9d2e-7a8c5b4e3f21");
  job->setServerAddress(u"print.corp.example");
  job->setPrinterAddress(u"10.20.30.40");
  job->setUserDomain(u"CORP");
  job->setServerJobUuid("3c9e8f10-2b4d-4e6a-8c1f-" + std::to_string(n));
  job->setServerPort(7001);
  job->setPrinterPort(9100);
  job->setDataSize(250000);
  return job;
}

client::JobList heldJobs(int count = kJobs) {
  client::JobList jobs;
  jobs.reserve(count);
  for (int n = 0; n < count; ++n) jobs.push_back(heldJob(n));
  return jobs;
}

void prepareFolder() { CreateDirectoryW(u"C:\\jobdata", nullptr); }

void SaveJobStore(benchmark::State& state) {
  prepareFolder();
  const client::JobList jobs = heldJobs();
  for (auto _ : state)
    if (!client::saveJobList(jobs, kFolder)) state.SkipWithError("save failed");
  state.SetItemsProcessed(state.iterations() * kJobs);
}

void LoadJobStore(benchmark::State& state) {
  prepareFolder();
  const client::JobList jobs = heldJobs();
  for (auto _ : state) {
    state.PauseTiming();
    client::saveJobList(jobs, kFolder);
    client::JobList loaded;
    loaded.reserve(kJobs);
    state.ResumeTiming();
    if (client::loadJobList(loaded, kFolder) != kJobs) state.SkipWithError("load lost jobs");
  }
  state.SetItemsProcessed(state.iterations() * kJobs);
}

// One held job changes (its server job UUID) in the running store, with
// state.range(0) jobs held.
void ChangeOneHeldJob(benchmark::State& state) {
  prepareFolder();
  client::JobList jobs = heldJobs(static_cast<int>(state.range(0)));
  if (!client::saveJobList(jobs, kFolder)) state.SkipWithError("save failed");
  client::JobStore store(kFolder, [&](const std::string& message) { state.SkipWithError(message.c_str()); });
  client::JobList running;
  store.open(running);
  size_t change = 0;
  for (auto _ : state) {
    auto& job = *running[change % running.size()];
    job.setServerJobUuid("changed-" + std::to_string(change++));
    if (!store.put(job)) state.SkipWithError("put failed");
  }
  state.SetItemsProcessed(state.iterations());
  store.close(running);
}

BENCHMARK(ChangeOneHeldJob)->Arg(10)->Arg(kJobs)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(SaveJobStore)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LoadJobStore)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return bench::runOnPrivateMachine(argc, argv); }
