// The road of a print job up to held: a document printed through the
// spooler API to a product queue, captured by velmoraport in the spooler
// process, handed to the service, registered with the test server and held.
// Each benchmark runs with the service holding no other job and then
// holding 10,000 (held:, made up and loaded from the job store at a start
// of the service):
// - OneAtATime: documents of 1 KiB and 10 MiB, one at a time
//   (items_per_second: documents per second; end_doc_to_held_ms: from
//   EndDocPrinter's return until the spool-done report that makes the job
//   held reached the server; durable_write_ms: one durable write of a
//   job record on the same disk, measured after the run, the bound of
//   the road, which makes three per job);
// - TwentyAtATime: twenty documents printed by one thread, then waited for;
// - Printers: 40 documents of 1 KiB printed by 1, 4 and 20 threads at once.
// service_rss_mb is the service's resident memory after the run.
#include <benchmark/benchmark.h>
#include <platform/paths.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_main.h"
#include "client/huxservice/job_store.h"
#include "held_jobs.h"
#include "road_machine.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kManyHeld = 10000;
const std::string kJobDataFolder = "C:\\jobs";

// Set up once for every run; it stops before the machine root goes.
std::unique_ptr<road::RoadMachine> machine;
size_t heldSoFar = 0;
int64_t madeUpHeld = 0;

road::RoadMachine* runningMachine(benchmark::State& state) {
  if (!machine) machine = std::make_unique<road::RoadMachine>();
  if (!machine->error().empty()) {
    state.SkipWithError(machine->error().c_str());
    return nullptr;
  }
  return machine.get();
}

// The stopped service's store gets the made-up jobs, each with its data
// file in the spool folder.
bool storeMadeUpJobs(int count) {
  client::JobList jobs;
  client::loadJobList(jobs, kJobDataFolder);
  const auto spool = platform::hostPath(road::kSpoolFolder);
  for (int n = 0; n < count; ++n) {
    jobs.push_back(bench::heldJob(n, road::kSpoolFolder));
    if (!spool || !(std::ofstream(*spool / (bench::heldJobUuid(n) + ".velmora.x")) << 'x')) return false;
  }
  return client::saveJobList(jobs, kJobDataFolder);
}

// The machine with the service holding `held` made-up jobs besides the
// benchmark's own; the service restarts when the count changes (only ever
// upwards: the benchmarks with none run first).
road::RoadMachine* machineHolding(benchmark::State& state, int64_t held) {
  road::RoadMachine* road = runningMachine(state);
  if (!road || held == madeUpHeld) return road;
  road->stopService();
  if (!storeMadeUpJobs(static_cast<int>(held - madeUpHeld)) || !road->startService()) {
    state.SkipWithError(("the service does not start holding the made-up jobs: " + road->error()).c_str());
    return nullptr;
  }
  madeUpHeld = held;
  return road;
}

// VmRSS of the process, in MB; 0 when it cannot be read.
double residentMegabytes(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

std::string document(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 31 + i / 977);
  return data;
}

// The server deletes the held jobs, so that the 10 MiB files do not pile up
// and the jobs held stay as many as the benchmark says.
void deleteHeldJobs(road::RoadMachine& road, size_t from, size_t to) {
  for (size_t n = from + 1; n <= to; ++n) {
    const auto held = road.waitForHeld(n, std::chrono::seconds(0));
    if (held) peer::deleteHeldJob(road.clientPort(), held->serverJobUuid);
  }
}

// The yardstick of the disk under the road: one durable record write as
// the job store makes it (a new file written, flushed to the disk and
// renamed over the old), in milliseconds. A job's road to held makes three.
double durableWriteMs() {
  constexpr int kWrites = 20;
  const std::u16string file = u"C:\\jobs\\yardstick", temporary = u"C:\\jobs\\~yardstick";
  const std::string record(1200, 'r');
  const auto start = Clock::now();
  for (int i = 0; i < kWrites; ++i) {
    HANDLE handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(handle, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    FlushFileBuffers(handle);
    CloseHandle(handle);
    MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
  }
  DeleteFileW(file.c_str());
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kWrites;
}

void reportMemory(benchmark::State& state, const road::RoadMachine& road) {
  state.counters["service_rss_mb"] = residentMegabytes(road.servicePid());
}

// range(0): document size; range(1): made-up jobs held.
void OneAtATime(benchmark::State& state) {
  road::RoadMachine* road = machineHolding(state, state.range(1));
  if (!road) return;
  const std::string data = document(static_cast<size_t>(state.range(0)));
  double heldMs = 0;
  for (auto _ : state) {
    if (!road::printDocument(u"bench.txt", data)) {
      state.SkipWithError("the document cannot be printed");
      break;
    }
    const auto printed = Clock::now();
    const auto held = road->waitForHeld(++heldSoFar, std::chrono::seconds(60));
    if (!held) {
      state.SkipWithError("the job is not held");
      break;
    }
    heldMs += std::chrono::duration<double, std::milli>(held->reported - printed).count();
    state.PauseTiming();
    deleteHeldJobs(*road, heldSoFar - 1, heldSoFar);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.counters["end_doc_to_held_ms"] = heldMs / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters["durable_write_ms"] = durableWriteMs();
  reportMemory(state, *road);
}

// Prints `documents` documents from `threads` threads at once and waits
// until all are held; false when one could not be printed or held.
bool printAtOnce(road::RoadMachine& road, const std::string& data, int documents, int threads) {
  std::atomic<int> printed{0}, failed{0};
  std::vector<std::thread> printers;
  for (int t = 0; t < threads; ++t)
    printers.emplace_back([&, share = documents / threads + (t < documents % threads ? 1 : 0)] {
      for (int i = 0; i < share; ++i) ++(road::printDocument(u"bench.txt", data) ? printed : failed);
    });
  for (auto& printer : printers) printer.join();
  heldSoFar += static_cast<size_t>(printed.load());
  return failed == 0 && road.waitForHeld(heldSoFar, std::chrono::seconds(120)).has_value();
}

// range(0): documents; range(1): made-up jobs held; range(2): document
// size; range(3): printing threads.
void AtOnce(benchmark::State& state) {
  road::RoadMachine* road = machineHolding(state, state.range(1));
  if (!road) return;
  const auto documents = static_cast<int>(state.range(0));
  const std::string data = document(static_cast<size_t>(state.range(2)));
  for (auto _ : state) {
    const size_t first = heldSoFar;
    if (!printAtOnce(*road, data, documents, static_cast<int>(state.range(3)))) {
      state.SkipWithError("the documents were not all printed and held");
      break;
    }
    state.PauseTiming();
    deleteHeldJobs(*road, first, heldSoFar);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * documents);
  state.SetBytesProcessed(state.iterations() * documents * state.range(2));
  reportMemory(state, *road);
}

// Every benchmark with no job held first, then every one with 10,000: the
// service restarts once, when the count changes.
void registerRoadBenchmarks() {
  for (int64_t held : {0, kManyHeld}) {
    benchmark::RegisterBenchmark("OneAtATime", OneAtATime)
        ->ArgNames({"size", "held"})
        ->Args({1 << 10, held})
        ->Args({10 << 20, held})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("TwentyAtATime", AtOnce)
        ->ArgNames({"documents", "held", "size", "threads"})
        ->Args({20, held, 1 << 10, 1})
        ->Args({20, held, 10 << 20, 1})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("Printers", AtOnce)
        ->ArgNames({"documents", "held", "size", "threads"})
        ->Args({40, held, 1 << 10, 1})
        ->Args({40, held, 1 << 10, 4})
        ->Args({40, held, 1 << 10, 20})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  registerRoadBenchmarks();
  return bench::runOnPrivateMachine(argc, argv, [] { machine.reset(); });
}
