// The road of a print job up to held: a document printed through the
// spooler API to a product queue, captured by velmoraport in the spooler
// process, handed to the service, registered with the test server and held.
// Documents of 1 KiB and 10 MiB, one at a time (items_per_second: documents
// per second; end_doc_to_held_ms: from EndDocPrinter's return until the
// spool-done report that makes the job held reached the server) and 20 at a
// time (items_per_second with the road kept full).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "road_machine.h"
#include "bench_main.h"

namespace {

using Clock = std::chrono::steady_clock;

// Set up once for every run; it stops before the machine root goes.
std::unique_ptr<road::RoadMachine> machine;
size_t heldSoFar = 0;

road::RoadMachine* runningMachine(benchmark::State& state) {
  if (!machine) machine = std::make_unique<road::RoadMachine>();
  if (!machine->error().empty()) {
    state.SkipWithError(machine->error().c_str());
    return nullptr;
  }
  return machine.get();
}

std::string document(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 31 + i / 977);
  return data;
}

// The server deletes the held jobs, so that the 10 MiB files do not pile up.
void deleteHeldJobs(road::RoadMachine& road, size_t from, size_t to) {
  for (size_t n = from + 1; n <= to; ++n) {
    const auto held = road.waitForHeld(n, std::chrono::seconds(0));
    if (held) peer::deleteHeldJob(road.clientPort(), held->serverJobUuid);
  }
}

void OneAtATime(benchmark::State& state) {
  road::RoadMachine* road = runningMachine(state);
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
}

void TwentyAtATime(benchmark::State& state) {
  road::RoadMachine* road = runningMachine(state);
  if (!road) return;
  const std::string data = document(static_cast<size_t>(state.range(0)));
  constexpr int kDocuments = 20;
  for (auto _ : state) {
    const size_t first = heldSoFar;
    int printed = 0;
    while (printed < kDocuments && road::printDocument(u"bench.txt", data)) ++printed;
    heldSoFar += printed;
    if (printed < kDocuments) {
      state.SkipWithError("the document cannot be printed");
      break;
    }
    if (!road->waitForHeld(heldSoFar, std::chrono::seconds(120))) {
      state.SkipWithError("the jobs are not held");
      break;
    }
    state.PauseTiming();
    deleteHeldJobs(*road, first, heldSoFar);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kDocuments);
  state.SetBytesProcessed(state.iterations() * kDocuments * state.range(0));
}

BENCHMARK(OneAtATime)->Arg(1 << 10)->Arg(10 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TwentyAtATime)->Arg(1 << 10)->Arg(10 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench::runOnPrivateMachine(argc, argv, [] { machine.reset(); });
}
