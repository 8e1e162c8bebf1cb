// Registry helper calls per second, in one thread and in eight, on a private
// machine root. Each call opens, uses and closes its own key, as the system
// does.
#include <benchmark/benchmark.h>

#include "common/registry_helpers.h"
#include "bench_main.h"

namespace {

const std::u16string kKey = u"SOFTWARE\\Bench";

void prepareKey() {
  HKEY key = nullptr;
  if (regCreateKey(HKEY_LOCAL_MACHINE, kKey, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) RegCloseKey(key);
  regSetDword(HKEY_LOCAL_MACHINE, kKey, u"Value", 1);
}

void RegGetDword(benchmark::State& state) {
  if (state.thread_index() == 0) prepareKey();
  for (auto _ : state) benchmark::DoNotOptimize(regGetDword(HKEY_LOCAL_MACHINE, kKey, u"Value"));
  state.SetItemsProcessed(state.iterations());
}

void RegSetDword(benchmark::State& state) {
  if (state.thread_index() == 0) prepareKey();
  DWORD value = 0;
  for (auto _ : state) benchmark::DoNotOptimize(regSetDword(HKEY_LOCAL_MACHINE, kKey, u"Value", ++value));
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(RegGetDword)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(RegSetDword)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return bench::runOnPrivateMachine(argc, argv); }
