// Printing a 100 MiB job to a loopback printer receiver, raw and by LPR in
// the print workers' 1400-byte blocks, against the same bytes copied plainly
// from the file to the receiver's raw port. Each print figure carries
// vs_plain, its throughput as a share of the plain copy's (aim: at least
// 0.9). The printer discards what it gets, for the copy and the prints
// alike. The sends are measured alone (PrintJobSender) and as the print
// worker runs them for a released job (with its print state and result
// requests to a test server), with the service object in this process.
// CommenceToFirstByte is the time from sending PRINT_COMMENCE to the client
// port until the printer has the job's first byte.
//
// Run PlainCopy first (it is registered first): the ratios refer to it.
#include <benchmark/benchmark.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "client/huxservice/chux_service.h"
#include "client/huxservice/job_intake.h"
#include "client/huxservice/print_job_sender.h"
#include "client/huxservice/print_worker.h"
#include "common/product.h"
#include "common/registry_helpers.h"
#include "printer_receiver.h"
#include "support/platform_process.h"
#include "support/temp_machine_root.h"
#include "test_server/connection.h"
#include "test_server/test_server.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kFileSize = 100u << 20;
constexpr size_t kSmallJobSize = 64u << 10;
// Held job files in the spool folder, adopted by the service at its start.
const std::u16string kFile = u"C:\\spool\\bench-large.velmora.x";
const std::u16string kSmallFile = u"C:\\spool\\bench-small.velmora.x";

double g_plainBytesPerSecond = 0;

void writeJobFile(const std::u16string& path, size_t size) {
  HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(path.c_str()), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  std::vector<char> chunk(std::min<size_t>(size, 1 << 20));
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 31 + i / 977);
  DWORD written = 0;
  for (size_t done = 0; done < size; done += chunk.size())
    WriteFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &written, nullptr);
  CloseHandle(file);
}

client::PrintTimeouts timeouts() {
  using namespace std::chrono_literals;
  return {.send = 90s, .lprSend = 90s, .lprReceive = 90s, .close = 90s};
}

// A printer that takes the bytes as fast as loopback brings them and keeps
// none: what is measured is the sender, not the receiver's memory.
peers::PrinterReceiver::Options discardingPrinter() {
  peers::PrinterReceiver::Options options;
  options.discardData = true;
  return options;
}

// Runs one copy or print per iteration, timed until the printer has the
// whole job, and reports its throughput, also as a share of the plain
// copy's. Whether the job arrived whole is checked after the clock stops.
template <typename Body>
double measureThroughput(benchmark::State& state, Body body) {
  double seconds = 0;
  for (auto _ : state) {
    peers::PrinterReceiver receiver(discardingPrinter());
    const auto start = Clock::now();
    const bool sent = body(receiver);
    const bool arrived = receiver.waitForJobs(1, std::chrono::seconds(60));
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (!sent || !arrived || receiver.jobs()[0].dataSize != kFileSize) {
      state.SkipWithError("the printer did not get the whole job");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
  const double rate = seconds > 0 ? static_cast<double>(state.iterations() * kFileSize) / seconds : 0;
  if (g_plainBytesPerSecond != 0) state.counters["vs_plain"] = rate / g_plainBytesPerSecond;
  return rate;
}

// The plain copy: the file read in large pieces and written to a socket.
void PlainCopy(benchmark::State& state) {
  std::vector<char> chunk(64 * 1024);
  g_plainBytesPerSecond = measureThroughput(state, [&](peers::PrinterReceiver& receiver) {
    peer::Connection c = peer::Connection::connectTo(receiver.rawPort());
    HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(kFile.c_str()), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD got = 0;
    while (ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) && got > 0)
      c.write(chunk.data(), got);
    CloseHandle(file);
    return true;
  });
}

void RawPrint(benchmark::State& state) {
  measureThroughput(state, [](peers::PrinterReceiver& receiver) {
    client::PrintJobSender sender(timeouts());
    client::PrintSendObserver observer;
    return sender.connect("127.0.0.1", receiver.rawPort()) == 0 &&
           sender.sendRaw(kFile, client::kPrintBlockSize, observer) == client::kPrintSent;
  });
}

void LprPrint(benchmark::State& state) {
  const client::LprJob job{.queue = "lp", .user = "anna", .jobName = "Quarterly report", .jobNumber = 7};
  measureThroughput(state, [&](peers::PrinterReceiver& receiver) {
    client::PrintJobSender sender(timeouts());
    client::PrintSendObserver observer;
    return sender.connect("127.0.0.1", receiver.lprPort()) == 0 &&
           sender.sendLpr(kFile, client::kPrintBlockSize, job, observer) == client::kPrintSent;
  });
}

// The print worker's whole road for a released job: lookup, print state,
// connection, send with its progress reporter, print result, the job held
// again.
void releaseLargeJob(benchmark::State& state, bool lpr) {
  measureThroughput(state, [lpr](peers::PrinterReceiver& receiver) {
    client::PrintCommenceArgs args;
    args.jobId = "bench-large";
    args.deviceAddress = "127.0.0.1";
    args.devicePort = lpr ? receiver.lprPort() : receiver.rawPort();
    if (lpr) args.lprQueueName = "lp";
    client::runPrintWorker(*client::g_service, args);
    return true;  // the receiver's check tells
  });
}

void WorkerRawPrint(benchmark::State& state) { releaseLargeJob(state, false); }
void WorkerLprPrint(benchmark::State& state) { releaseLargeJob(state, true); }

// A printer that notes when the first byte of each job arrives.
class FirstBytePrinter {
 public:
  FirstBytePrinter() : thread_([this] { serve(); }) {}
  ~FirstBytePrinter() {
    listener_.close();
    thread_.join();
  }
  uint16_t port() const { return listener_.port(); }
  // The first byte's arrival of the next job, once that job has ended.
  std::optional<Clock::time_point> nextJob() {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (jobs_.load() == seen_) {
      if (Clock::now() > deadline) return std::nullopt;
      std::this_thread::yield();
    }
    ++seen_;
    return firstByte_.load();
  }

 private:
  void serve() {
    for (;;) {
      peer::Connection c = listener_.accept();
      if (!c.isOpen()) return;
      if (!c.readByte()) continue;
      firstByte_ = Clock::now();
      c.readUntilClose();
      c.close();
      ++jobs_;
    }
  }

  peer::Listener listener_;
  std::atomic<Clock::time_point> firstByte_{};
  std::atomic<size_t> jobs_{0};
  size_t seen_ = 0;
  std::thread thread_;
};

bool jobIsPrinting(const std::string& jobId) {
  client::CHUXService& service = *client::g_service;
  client::ScopedServiceLock lock(service.jobListLock());
  const auto job = client::findJobByUuid(service, jobId);
  return job && job->printing();
}

void CommenceToFirstByte(benchmark::State& state) {
  FirstBytePrinter printer;
  const uint16_t clientPort = client::g_service->getClientPort();
  for (auto _ : state) {
    peer::Fields fields;
    fields.str("127.0.0.1").str("").str("").str("bench-small").u16(printer.port()).wstr(u"").i32(-1).wstr(u"");
    const auto start = Clock::now();
    peer::Connection c = peer::sendCommand(clientPort, 3, 1, fields);
    const auto answer = c.readBatch();
    const auto firstByte = printer.nextJob();
    if (!answer || answer->empty() || answer->front().payload != peer::Bytes{7, 0} || !firstByte) {
      state.SkipWithError("the release was not taken or printed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(*firstByte - start).count());
    // The next release waits until this one's worker has handed the job back.
    while (jobIsPrinting("bench-small")) std::this_thread::yield();
  }
}

BENCHMARK(PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(RawPrint)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(LprPrint)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(WorkerRawPrint)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(WorkerLprPrint)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(CommenceToFirstByte)->Unit(benchmark::kMicrosecond)->UseManualTime()->MinTime(2.0);

void setDword(const std::u16string& key, const std::u16string& name, DWORD value) {
  ScopedKey handle;
  if (regCreateKey(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS, handle.receive()) == ERROR_SUCCESS)
    regSetDword(HKEY_LOCAL_MACHINE, key, name, value);
}

void setText(const std::u16string& key, const std::u16string& name, const std::u16string& value) {
  ScopedKey handle;
  if (regCreateKey(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS, handle.receive()) == ERROR_SUCCESS)
    regSetString(HKEY_LOCAL_MACHINE, key, name, value);
}

// The service's settings on this machine root: its client port, the test
// server as its only server, the spool folder with the two held jobs.
void configureService(uint16_t clientPort, uint16_t serverPort) {
  const std::filesystem::path driveC = testsupport::machineRootPath() / "drive_c";
  std::filesystem::create_directories(driveC / "jobs");
  std::filesystem::create_directories(driveC / "spool");
  const std::u16string root = product::kRegistryRoot;
  setDword(root, u"ClientPort", clientPort);
  setText(root, u"jobDataDir", u"C:\\jobs");
  setText(root, u"DefaultServer", u"main");
  setText(root + u"\\Servers\\main", u"ip", u"127.0.0.1");
  setDword(root + u"\\Servers\\main", u"port", serverPort);
  setDword(root, u"StartupRetryIntervalms", 20);
  setText(u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Velmora", u"SpoolPath", u"C:\\spool");
}

}  // namespace

int main(int argc, char** argv) {
  testsupport::TempMachineRoot root;
  testsupport::SpoolerProcess spooler;
  peer::TestServer server;  // takes the print states and results
  const uint16_t clientPort = peer::listenablePort();
  configureService(clientPort, server.port());
  writeJobFile(kFile, kFileSize);
  writeJobFile(kSmallFile, kSmallJobSize);

  auto service = std::make_unique<client::CHUXService>(false, nullptr, nullptr);
  client::g_service = service.get();
  HANDLE stop = CreateSemaphoreW(nullptr, 0, 1, nullptr);
  std::thread running([&] { service->startListenerThreadsAndWaitForShutdown(&stop, false); });
  while (!peer::Connection::connectTo(clientPort).isOpen()) Sleep(5);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  ReleaseSemaphore(stop, 1, nullptr);
  running.join();
  CloseHandle(stop);
  client::g_service = nullptr;
  return 0;
}
