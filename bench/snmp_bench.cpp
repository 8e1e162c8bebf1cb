// SNMP GETs per second against Debian's snmpd on loopback, in one thread
// and in eight, each thread with a session of its own (as concurrent status
// queries of the service have). The OID is one of the agent's own values
// (sysUpTime.0), so that the figure is the client's and the agent's, not a
// script's.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>

#include "bench_main.h"
#include "common/snmp_query.h"
#include "snmp_agent.h"

namespace {

std::unique_ptr<peer::SnmpTestAgent> agent;

void SnmpGet(benchmark::State& state) {
  SnmpAgent session(HuxSnmpSyntaxIpAddress(std::string("127.0.0.1")), HuxSnmpSyntaxOctetString(std::string("public")),
                    2, 4000, agent->port());
  const HuxSnmpSyntaxOid sysUpTime(std::string("1.3.6.1.2.1.1.3.0"));
  for (auto _ : state) benchmark::DoNotOptimize(session.get(sysUpTime));
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(SnmpGet)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const auto folder = std::filesystem::temp_directory_path() / ("snmp-bench-" + std::to_string(getpid()));
  agent = std::make_unique<peer::SnmpTestAgent>(folder);
  if (!agent->running()) return 1;
  const int result = bench::runOnPrivateMachine(argc, argv);
  agent.reset();
  std::filesystem::remove_all(folder);
  return result;
}
