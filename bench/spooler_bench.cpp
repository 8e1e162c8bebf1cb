// The spooler stand-in's throughput: jobs of 1 MiB and of 100 MiB printed
// through the spooler process and the Standard TCP/IP monitor to a raw
// printer on loopback that discards them, against a plain copy of the same
// bytes from a file to the same printer (vs_plain: aims 0.5 for 1 MiB, 0.8
// for 100 MiB); and the time of EnumPrintersW level 2 over 500 printers
// (aim: under 30 ms). Each run starts its own spooler on a private machine root.
#include <benchmark/benchmark.h>
#include <printer_receiver.h>
#include <winerror.h>
#include <winspool.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "support/platform_process.h"
#include "support/temp_machine_root.h"
#include "test_server/connection.h"
#include "bench_main.h"

namespace {

using namespace std::chrono_literals;

std::u16string utf16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

HANDLE openPrinter(std::u16string name) {
  HANDLE printer = nullptr;
  return OpenPrinterW(name.data(), &printer, nullptr) ? printer : nullptr;
}

// The benchmark functions run several times; the spooler and the printers
// are set up once.
// It stops before the machine root goes.
std::unique_ptr<testsupport::SpoolerProcess> runningSpooler;
void spooler() {
  if (!runningSpooler) runningSpooler = std::make_unique<testsupport::SpoolerProcess>();
}

// The printer discards what it gets, so that the spooler and the plain copy
// are measured against the same receiver.
peers::PrinterReceiver& printer() {
  static peers::PrinterReceiver receiver([] {
    peers::PrinterReceiver::Options options;
    options.discardData = true;
    return options;
  }());
  return receiver;
}

// The throughput of each size's plain copy, for the ratios of the spooler's.
std::map<int64_t, double> plainBytesPerSecond;

std::string documentOf(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 31 + i / 977);
  return data;
}

// Each size's document as a file, for the plain copy.
std::filesystem::path documentFile(size_t size) {
  const auto path = testsupport::machineRootPath() / ("document-" + std::to_string(size));
  if (!std::filesystem::exists(path)) std::ofstream(path, std::ios::binary) << documentOf(size);
  return path;
}

// Times each iteration until the printer has the job, checks its size after
// the clock stops, and reports the throughput, also as a share of the plain
// copy's for the same size.
template <typename Body>
double measureJobs(benchmark::State& state, Body body) {
  const auto size = static_cast<size_t>(state.range(0));
  size_t arrived = printer().jobs().size();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool sent = body();
    const bool received = sent && printer().waitForJobs(++arrived, 60s);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!received || printer().jobs()[arrived - 1].dataSize != size) {
      state.SkipWithError("a job did not arrive whole");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  const double rate = seconds > 0 ? static_cast<double>(state.iterations() * size) / seconds : 0;
  if (const auto plain = plainBytesPerSecond.find(state.range(0)); plain != plainBytesPerSecond.end())
    state.counters["vs_plain"] = rate / plain->second;
  return rate;
}

// The yardstick: the document read from a file in large pieces and written
// to the printer's raw port, the same two moves the spooler makes.
void PlainCopy(benchmark::State& state) {
  const auto file = documentFile(static_cast<size_t>(state.range(0)));
  std::vector<char> chunk(64 * 1024);
  plainBytesPerSecond[state.range(0)] = measureJobs(state, [&] {
    peer::Connection c = peer::Connection::connectTo(printer().rawPort());
    std::ifstream in(file, std::ios::binary);
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0)
      c.write(chunk.data(), static_cast<size_t>(in.gcount()));
    return c.isOpen();
  });
}

void JobsToARawPrinter(benchmark::State& state) {
  spooler();
  static const bool ready = [] {
    std::ostringstream out;
    return !prnadmin::addTcpPort({u"IP_bench", u"127.0.0.1", utf16(std::to_string(printer().rawPort()))}, out) &&
           !prnadmin::addPrinter({u"Bench", u"Generic / Text Only", u"IP_bench"}, out);
  }();
  if (!ready) {
    state.SkipWithError("cannot set the printer up");
    return;
  }
  HANDLE handle = openPrinter(u"Bench");
  const std::string document = documentOf(static_cast<size_t>(state.range(0)));
  std::u16string name = u"bench";
  DOC_INFO_1W doc{name.data(), nullptr, nullptr};
  measureJobs(state, [&] {
    DWORD written = 0;
    return StartDocPrinterW(handle, 1, reinterpret_cast<LPBYTE>(&doc)) &&
           WritePrinter(handle, const_cast<char*>(document.data()), static_cast<DWORD>(document.size()), &written) &&
           EndDocPrinter(handle);
  });
  ClosePrinter(handle);
}

void EnumPrintersOf500(benchmark::State& state) {
  spooler();
  static const bool ready = [] {
    std::ostringstream out;
    for (int i = 0; i < 500; ++i)
      if (prnadmin::addPrinter({utf16("Printer " + std::to_string(i)), u"Generic / Text Only", u"FILE:"}, out))
        return false;
    return true;
  }();
  if (!ready) {
    state.SkipWithError("cannot add the printers");
    return;
  }
  std::vector<BYTE> buffer;
  for (auto _ : state) {
    DWORD needed = 0, returned = 0;
    EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &returned);
    buffer.resize(needed);
    if (!EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), needed, &needed, &returned) || returned < 500) {
      state.SkipWithError("the printers were not listed");
      break;
    }
  }
}

// The plain copy of each size runs before the spooler's: the ratios refer
// to it.
BENCHMARK(PlainCopy)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(JobsToARawPrinter)->Arg(1 << 20)->Arg(100 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EnumPrintersOf500)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench::runOnPrivateMachine(argc, argv, [] { runningSpooler.reset(); });
}
