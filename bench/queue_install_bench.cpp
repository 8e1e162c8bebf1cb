// Queue installations per minute: the whole installation of a queue by its
// id (the install exchange with the test server, the queue record, a
// Standard TCP/IP port, the inbox driver through the printer tool, the
// printer's rights and details, the report), each followed by the queue's
// removal so that the next one starts from the same machine.
#include <benchmark/benchmark.h>
#include <windows.h>

#include <platform/paths.h>

#include <filesystem>
#include <memory>
#include <string>

#include "client/huxservice/chux_service.h"
#include "client/huxservice/printer_objects.h"
#include "client/huxservice/queue_installation.h"
#include "common/product.h"
#include "common/registry_helpers.h"
#include "common/string_helpers.h"
#include "support/platform_process.h"
#include "test_server/server_side.h"
#include "bench_main.h"

namespace {

const std::u16string kQueueId = u"3c9a7e10-5b2d-4f61-8a0e-1d2c3b4a5f60";

struct Machine {
  testsupport::SpoolerProcess spooler;
  peer::TestServer server;
  std::unique_ptr<client::CHUXService> service;
};
std::unique_ptr<Machine> machine;

void setText(const std::u16string& path, const char16_t* name, const std::u16string& value) {
  HKEY key = nullptr;
  if (regCreateKey(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) RegCloseKey(key);
  regSetString(HKEY_LOCAL_MACHINE, path, name, value);
}

void setDword(const std::u16string& path, const char16_t* name, DWORD value) {
  HKEY key = nullptr;
  if (regCreateKey(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) RegCloseKey(key);
  regSetDword(HKEY_LOCAL_MACHINE, path, name, value);
}

peer::InstallScript officeQueue() {
  peer::InstallScript script;
  script.printerInfo.str("main").wstr(u"Office 1").wstr(u"Floor 2").wstr(u"").str(wideToUtf8(kQueueId));
  script.printerInfo.wstr(u"Generic PCL Laser").str("install-1").str("127.0.0.1").str("q1").i32(515).u8(0);
  script.printerInfo.wstr(u"public").i32(1);
  script.driverFiles.str("").str("").u16(0).u16(1).i32(0).wstr(u"").u8(0).u16(0).u16(0).u16(2).u16(0);
  return script;
}

// The service object of a machine with one server (the test server), a
// bidirectional port for every queue, and velmoraconfig in its install
// folder; once.
void setUp() {
  if (machine) return;
  machine = std::make_unique<Machine>();
  machine->server.on(8, peer::runInstallExchange(officeQueue()));
  const std::u16string root = product::kRegistryRoot;
  std::filesystem::create_directories(*platform::hostPath(u"C:\\jobs"));
  std::filesystem::create_directories(*platform::hostPath(u"C:\\spool"));
  setText(root, u"jobDataDir", u"C:\\jobs");
  setText(root, u"DefaultServer", u"main");
  setText(root + u"\\Servers\\main", u"ip", u"127.0.0.1");
  setDword(root + u"\\Servers\\main", u"port", machine->server.port());
  setDword(root, u"ClientPort", 1);
  setDword(root, u"bidiPort", 1);
  setText(root, u"DriverDirectory", u"C:\\drivers");
  setText(root, u"InstallDir",
          platform::windowsPath(std::filesystem::path(VELMORACONFIG_PATH).parent_path()) + u"\\");
  setText(u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Velmora", u"SpoolPath", u"C:\\spool");
  machine->service = std::make_unique<client::CHUXService>(false, nullptr, nullptr);
  client::g_service = machine->service.get();
}

void InboxDriverOnAStandardTcpPort(benchmark::State& state) {
  setUp();
  for (auto _ : state) {
    std::u16string printerName;
    if (client::installOrUpdatePrinter(*machine->service, kQueueId, printerName, false, {}, u"") !=
        client::ServicePipeResult::Success) {
      state.SkipWithError("the installation failed");
      break;
    }
    state.PauseTiming();
    removeQueue(kQueueId);
    waitForPortDeletions();
    state.ResumeTiming();
  }
  state.counters["installations/min"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 60, benchmark::Counter::kIsRate);
}
BENCHMARK(InboxDriverOnAStandardTcpPort)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench::runOnPrivateMachine(argc, argv, [] {
    client::g_service = nullptr;
    machine.reset();
  });
}
