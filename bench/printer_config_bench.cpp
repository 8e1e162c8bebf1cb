// Applying printer configuration blobs whose printer data holds 1,000
// values, per second: a format-3 blob (the printer tool's settings file,
// restored by "rundll32 printui.dll,PrintUIEntry /Sr", which the apply
// polls once a second as the system does), the printer tool's restore alone
// (waited for directly), and a format-1 blob applied in the process.
#include <benchmark/benchmark.h>
#include <processthreadsapi_process.h>
#include <synchapi.h>
#include <winspool.h>

#include <memory>
#include <string>

#include "client/huxservice/printer_config_capture.h"
#include "client/huxservice/printer_config_file.h"
#include "client/huxservice/temporary_file.h"
#include "common/opened_printer.h"
#include "support/platform_process.h"
#include "bench_main.h"

namespace {

constexpr int kValues = 1000;

std::unique_ptr<testsupport::SpoolerProcess> runningSpooler;

void addPrinter(std::u16string name, std::u16string port) {
  std::u16string driver = u"Generic Text";
  PRINTER_INFO_2W info{};
  info.pPrinterName = name.data();
  info.pPortName = port.data();
  info.pDriverName = driver.data();
  if (HANDLE printer = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info))) ClosePrinter(printer);
}

// A source printer with 1,000 values in 10 keys, and a target; once.
void setUp() {
  if (runningSpooler) return;
  runningSpooler = std::make_unique<testsupport::SpoolerProcess>();
  addPrinter(u"Source", u"FILE:");
  addPrinter(u"Target", u"LPT1:");
  OpenedPrinter source(u"Source", PRINTER_ALL_ACCESS);
  for (int i = 0; i < kValues; ++i) {
    const std::string key = "PrinterDriverData\\Group" + std::to_string(i % 10);
    const std::string name = "Value" + std::to_string(i);
    DWORD value = static_cast<DWORD>(i);
    SetPrinterDataExW(source.get(), std::u16string(key.begin(), key.end()).c_str(),
                      std::u16string(name.begin(), name.end()).c_str(), REG_DWORD, reinterpret_cast<LPBYTE>(&value),
                      sizeof value);
  }
}

void apply(benchmark::State& state, DWORD format, DWORD version) {
  setUp();
  PrinterConfigBlob blob;
  if (!capturePrinterConfigBlob(blob, u"Source", format, version, false)) {
    state.SkipWithError("capture failed");
    return;
  }
  for (auto _ : state)
    if (applyPrinterConfigFile(u"Target", blob.data(), blob.size(), false) != kConfigApplied)
      state.SkipWithError("apply failed");
  state.SetItemsProcessed(state.iterations());
  state.counters["values/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kValues,
                                                  benchmark::Counter::kIsRate);
}

void ApplySettingsFileBlob(benchmark::State& state) { apply(state, 3, 0); }
void ApplyPrinterSettingsBlob(benchmark::State& state) { apply(state, 1, 2); }

void PrinterToolRestoreAlone(benchmark::State& state) {
  setUp();
  PrinterConfigBlob blob;
  capturePrinterConfigBlob(blob, u"Source", 3, 0, false);
  auto file = TemporaryFile::holding(blob.data() + 12, blob.size() - 12);
  if (!file) {
    state.SkipWithError("no settings file");
    return;
  }
  const std::u16string line =
      u"rundll32 printui.dll,PrintUIEntry /q /Sr /n Target /a \"" + file->path() + u"\" g d r p";
  for (auto _ : state) {
    std::u16string command = line;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
      state.SkipWithError("rundll32 does not start");
      break;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(ApplySettingsFileBlob)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);
BENCHMARK(PrinterToolRestoreAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ApplyPrinterSettingsBlob)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench::runOnPrivateMachine(argc, argv, [] { runningSpooler.reset(); });
}
