// Saving and loading the service's job store with 10,000 held jobs, and
// making one change durable with 10 and with 10,000 jobs held, on a private
// machine root. Aims: a save or a load under one second; a change costs the
// same however many jobs are held.
#include <benchmark/benchmark.h>

#include <string>

#include "client/huxservice/job_store.h"
#include "bench_main.h"
#include "held_jobs.h"

namespace {

constexpr int kJobs = 10000;
const std::string kFolder = "C:\\jobdata";

client::JobList heldJobs(int count = kJobs) {
  client::JobList jobs;
  jobs.reserve(count);
  for (int n = 0; n < count; ++n) jobs.push_back(bench::heldJob(n, u"C:\\Windows\\System32\\spool\\VELMORA"));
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
