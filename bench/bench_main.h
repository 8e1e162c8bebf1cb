// The main() of a benchmark program: the benchmarks the command line names,
// run on a private machine root.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>

#include "support/temp_machine_root.h"

namespace bench {

// `beforeRootGoes` ends what the benchmarks left running on the machine
// root (a spooler, a service) while the root is still there.
inline int runOnPrivateMachine(int argc, char** argv, const std::function<void()>& beforeRootGoes = {}) {
  testsupport::TempMachineRoot root;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (beforeRootGoes) beforeRootGoes();
  return 0;
}

}  // namespace bench
