// Printing a 100 MiB job to a loopback printer receiver, raw and by LPR in
// the print workers' 1400-byte blocks, against the same bytes copied plainly
// from the file to the receiver's raw port. Compare the bytes_per_second
// figures: each send should keep at least 0.8 of the plain copy.
#include <benchmark/benchmark.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

#include "client/huxservice/print_job_sender.h"
#include "printer_receiver.h"
#include "support/temp_machine_root.h"
#include "test_server/connection.h"

namespace {

constexpr size_t kFileSize = 100u << 20;
const std::u16string kFile = u"C:\\bench_job.velmora.x";

void writeJobFile() {
  HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(kFile.c_str()), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  std::vector<char> chunk(1 << 20);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 31 + i / 977);
  DWORD written = 0;
  for (size_t done = 0; done < kFileSize; done += chunk.size())
    WriteFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &written, nullptr);
  CloseHandle(file);
}

client::PrintTimeouts timeouts() {
  using namespace std::chrono_literals;
  return {.send = 90s, .lprSend = 90s, .lprReceive = 90s, .close = 90s};
}

void check(benchmark::State& state, const peers::PrinterReceiver& receiver) {
  if (!receiver.waitForJobs(1, std::chrono::seconds(60)) || receiver.jobs()[0].data.size() != kFileSize)
    state.SkipWithError("the receiver did not get the whole job");
}

void RawPrint(benchmark::State& state) {
  for (auto _ : state) {
    peers::PrinterReceiver receiver;
    client::PrintJobSender sender(timeouts());
    client::PrintSendObserver observer;
    if (sender.connect("127.0.0.1", receiver.rawPort()) != 0 ||
        sender.sendRaw(kFile, client::kPrintBlockSize, observer) != client::kPrintSent)
      state.SkipWithError("raw send failed");
    check(state, receiver);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void LprPrint(benchmark::State& state) {
  const client::LprJob job{.queue = "lp", .user = "anna", .jobName = "Quarterly report", .jobNumber = 7};
  for (auto _ : state) {
    peers::PrinterReceiver receiver;
    client::PrintJobSender sender(timeouts());
    client::PrintSendObserver observer;
    if (sender.connect("127.0.0.1", receiver.lprPort()) != 0 ||
        sender.sendLpr(kFile, client::kPrintBlockSize, job, observer) != client::kPrintSent)
      state.SkipWithError("LPR send failed");
    check(state, receiver);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// The plain copy: the file read in large pieces and written to a socket.
void PlainCopy(benchmark::State& state) {
  std::vector<char> chunk(64 * 1024);
  for (auto _ : state) {
    peers::PrinterReceiver receiver;
    {
      peer::Connection c = peer::Connection::connectTo(receiver.rawPort());
      HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(kFile.c_str()), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      DWORD got = 0;
      while (ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) && got > 0)
        c.write(chunk.data(), got);
      CloseHandle(file);
    }
    check(state, receiver);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

BENCHMARK(RawPrint)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(LprPrint)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  testsupport::TempMachineRoot root;
  writeJobFile();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
