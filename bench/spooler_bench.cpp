// The spooler stand-in's throughput: jobs of 1 MiB printed through the
// spooler process and the Standard TCP/IP monitor to a raw printer on
// loopback, per second; and the time of EnumPrintersW level 2 over 500
// printers. Each run starts its own spooler on a private machine root.
#include <benchmark/benchmark.h>
#include <printer_receiver.h>
#include <winerror.h>
#include <winspool.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "support/platform_process.h"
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

void JobsToARawPrinter(benchmark::State& state) {
  spooler();
  static peers::PrinterReceiver receiver;
  static const bool ready = [] {
    std::ostringstream out;
    return !prnadmin::addTcpPort({u"IP_bench", u"127.0.0.1", utf16(std::to_string(receiver.rawPort()))}, out) &&
           !prnadmin::addPrinter({u"Bench", u"Generic / Text Only", u"IP_bench"}, out);
  }();
  if (!ready) {
    state.SkipWithError("cannot set the printer up");
    return;
  }
  HANDLE printer = openPrinter(u"Bench");
  std::string document(1 << 20, 'x');
  std::u16string name = u"bench";
  DOC_INFO_1W doc{name.data(), nullptr, nullptr};
  size_t printed = receiver.jobs().size();
  for (auto _ : state) {
    DWORD written = 0;
    if (!StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc)) ||
        !WritePrinter(printer, document.data(), static_cast<DWORD>(document.size()), &written) ||
        !EndDocPrinter(printer) || !receiver.waitForJobs(++printed, 30s)) {
      state.SkipWithError("a job did not arrive");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * document.size());
  ClosePrinter(printer);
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

BENCHMARK(JobsToARawPrinter)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EnumPrintersOf500)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench::runOnPrivateMachine(argc, argv, [] { runningSpooler.reset(); });
}
