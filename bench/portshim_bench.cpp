// A 100 MiB job passed through portshim to a raw printer on loopback,
// against the same job through tcpmon.dll alone: each monitor loaded in
// this process as the spooler loads it, the job written in 64 KiB pieces.
// vs_tcpmon is the shim's throughput as a share of tcpmon's alone (aim: at
// least 0.95).
#include <benchmark/benchmark.h>
#include <windows.h>
#include <tcpxcv.h>
#include <winspool.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bench_main.h"
#include "common/registry_helpers.h"
#include "monitor_harness.h"
#include "test_server/connection.h"
#include <platform/paths.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kJobSize = 100u << 20;
constexpr size_t kChunk = 64u << 10;
constexpr char16_t kTcpMonitor[] = u"Standard TCP/IP Port";
constexpr char16_t kPort[] = u"IP_bench";

const std::string& job() {
  static const std::string data = [] {
    std::string bytes(kJobSize, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + i / 977);
    return bytes;
  }();
  return data;
}

// The port, added once through tcpmon's own Xcv, as every host of the
// monitor reads it from the monitor's key.
bool addPort(const monitortest::MonitorHost& host, uint16_t printerPort) {
  HANDLE xcv = nullptr;
  const MONITOR2& table = host.table();
  if (!table.pfnXcvOpenPort(host.monitor(), kTcpMonitor, SERVER_ACCESS_ADMINISTER, &xcv)) return false;
  PORT_DATA_1 data{};
  data.dwVersion = 1;
  data.dwProtocol = PROTOCOL_RAWTCP_TYPE;
  data.cbSize = sizeof data;
  data.dwPortNumber = printerPort;
  std::u16string(kPort).copy(data.sztPortName, std::size(kPort));
  std::u16string(u"127.0.0.1").copy(data.sztHostAddress, 10);
  DWORD needed = 0;
  const DWORD status =
      table.pfnXcvDataPort(xcv, u"AddPort", reinterpret_cast<PBYTE>(&data), sizeof data, nullptr, 0, &needed);
  table.pfnXcvClosePort(xcv);
  return status == ERROR_SUCCESS;
}

// A raw printer that counts the jobs it received whole and keeps none of
// their bytes.
class CountingPrinter {
 public:
  CountingPrinter() : thread_([this] { serve(); }) {}
  ~CountingPrinter() {
    listener_.close();
    thread_.join();
  }
  uint16_t port() const { return listener_.port(); }
  size_t jobs() {
    std::lock_guard lock(mutex_);
    return jobs_;
  }
  bool waitForJobs(size_t count) {
    std::unique_lock lock(mutex_);
    return received_.wait_for(lock, std::chrono::seconds(60), [&] { return jobs_ >= count; });
  }

 private:
  void serve() {
    for (;;) {
      peer::Connection c = listener_.accept();
      if (!c.isOpen()) return;
      const bool whole = c.readUntilClose().size() == kJobSize;
      std::lock_guard lock(mutex_);
      if (whole) ++jobs_;
      received_.notify_all();
    }
  }

  peer::Listener listener_;
  std::mutex mutex_;
  std::condition_variable received_;
  size_t jobs_ = 0;
  std::thread thread_;
};

CountingPrinter& printer() {
  static CountingPrinter counting;
  return counting;
}

bool setUp() {
  std::filesystem::create_directories(*platform::hostPath(u"C:\\spool"));
  if (ScopedKey key; regCreateKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Velmora", KEY_ALL_ACCESS, key.receive()) !=
                     ERROR_SUCCESS)
    return false;
  monitortest::MonitorHost tcpmon("tcpmon.dll", kTcpMonitor);
  return regSetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Velmora", u"SpoolPath", u"C:\\spool") &&
         addPort(tcpmon, printer().port());
}

// One job through the host until the printer has it whole; its seconds, or
// a negative number when it failed.
double printOnce(const monitortest::MonitorHost& host) {
  const size_t printed = printer().jobs();
  DWORD error = 0;
  const auto start = Clock::now();
  if (!host.print(kPort, 1, u"bench", job(), &error, kChunk) || !printer().waitForJobs(printed + 1)) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Each iteration prints the job through tcpmon.dll alone and through the
// shim, in turns of which goes first, so that both see the same load of the
// machine.
void PassThrough(benchmark::State& state) {
  if (!setUp()) {
    state.SkipWithError("cannot set the port up");
    return;
  }
  monitortest::MonitorHost tcpmon("tcpmon.dll", kTcpMonitor);
  monitortest::MonitorHost shim(PORTSHIM_FILE, kTcpMonitor);
  double tcpmonSeconds = 0, shimSeconds = 0;
  bool tcpmonFirst = true;
  for (auto _ : state) {
    double alone = 0, wrapped = 0;
    if (tcpmonFirst) {
      alone = printOnce(tcpmon);
      wrapped = printOnce(shim);
    } else {
      wrapped = printOnce(shim);
      alone = printOnce(tcpmon);
    }
    tcpmonFirst = !tcpmonFirst;
    if (alone < 0 || wrapped < 0) {
      state.SkipWithError("the job did not reach the printer");
      return;
    }
    tcpmonSeconds += alone;
    shimSeconds += wrapped;
  }
  const double mebibytes = static_cast<double>(state.iterations() * kJobSize) / (1 << 20);
  state.counters["tcpmon_MiB_per_s"] = mebibytes / tcpmonSeconds;
  state.counters["shim_MiB_per_s"] = mebibytes / shimSeconds;
  state.counters["vs_tcpmon"] = tcpmonSeconds / shimSeconds;
}

BENCHMARK(PassThrough)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return bench::runOnPrivateMachine(argc, argv); }
