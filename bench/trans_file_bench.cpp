// A 100 MiB file transfer through the transport on loopback, against the
// same bytes copied file -> plain TCP socket -> file. Compare the two
// bytes_per_second figures: the transfer should keep at least 0.8 of the
// plain copy.
#include <benchmark/benchmark.h>
#include <platform/paths.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "common/trans/trans.h"
#include "test_server/connection.h"

namespace {

namespace fs = std::filesystem;
constexpr size_t kFileSize = 100u << 20;

// The static is initialised on the first call, so the 100 MiB source is written once and both
// benchmarks send the same file. Each benchmark first calls this above its loop, which keeps the
// writing out of the timing.
const fs::path& folder() {
  static const fs::path path = [] {
    fs::path p = fs::temp_directory_path() / ("trans_file_bench_" + std::to_string(::getpid()));
    fs::create_directories(p / "in");
    std::ofstream out(p / "source.bin", std::ios::binary);
    std::vector<char> chunk(1 << 20);
    // The i / 977 term shifts the pattern so that it does not simply repeat every 256 bytes: byte
    // 0 is 0, byte 1024 is 1.
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 31 + i / 977);
    // Whole chunks are written, here 100 of 1 MiB. A kFileSize that is no multiple of the chunk
    // would give a longer source and fail the size checks.
    for (size_t written = 0; written < kFileSize; written += chunk.size()) out.write(chunk.data(), chunk.size());
    return p;
  }();
  return path;
}

void TransFileTransfer(benchmark::State& state) {
  const fs::path source = folder() / "source.bin";
  const fs::path target = folder() / "in" / "bench.bin";
  for (auto _ : state) {
    // Without this, a file left by the previous iteration could satisfy the size check below.
    fs::remove(target);
    trans::CTrans listening;
    if (listening.listen("127.0.0.1", 0, "") != trans::kListening) state.SkipWithError("listen failed");
    bool received = false;
    // Both ends must run at once, hence the thread. It writes received, which is read only after
    // join(), so no atomic is needed.
    std::thread receiver([&] {
      trans::CTrans connection(listening.acceptConnection());
      std::u16string name;
      received = connection.receiveFile(name, platform::windowsPath(folder() / "in"));
    });
    trans::CTrans sender("127.0.0.1", listening.localPort());
    HANDLE file = CreateFileW(platform::windowsPath(source).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const bool connected = sender.openConnection(2);
    // sendFile stands before connected on purpose: the other way round, a failed connection would
    // skip the call and leave the file handle open.
    const bool sent = sender.sendFile(file, u"bench.bin") && connected;  // the transport closes the file
    receiver.join();
    if (!sent || !received || fs::file_size(target) != kFileSize) state.SkipWithError("transfer failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void PlainSocketCopy(benchmark::State& state) {
  const fs::path source = folder() / "source.bin";
  const fs::path target = folder() / "in" / "plain.bin";
  for (auto _ : state) {
    fs::remove(target);
    peer::Listener listener;
    std::thread receiver([&] {
      peer::Connection c = listener.accept();
      std::ofstream out(target, std::ios::binary);
      std::vector<char> chunk(64 * 1024);
      for (size_t got = 0; got < kFileSize;) {
        // Never asks for bytes beyond the file's end, where readExact would wait for data that is
        // not coming.
        const size_t want = std::min(chunk.size(), kFileSize - got);
        if (!c.readExact(chunk.data(), want)) break;
        out.write(chunk.data(), static_cast<std::streamsize>(want));
        got += want;
      }
    });
    peer::Connection c = peer::Connection::connectTo(listener.port());
    std::ifstream in(source, std::ios::binary);
    std::vector<char> chunk(64 * 1024);
    // A last short read sets the stream's fail state but still has bytes; the gcount() test gets
    // them sent.
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0)
      c.write(chunk.data(), static_cast<size_t>(in.gcount()));
    receiver.join();
    if (fs::file_size(target) != kFileSize) state.SkipWithError("copy failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// Real time is used because the receiving half runs on another thread, whose CPU time the
// benchmark thread's own clock would leave out.
BENCHMARK(TransFileTransfer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(PlainSocketCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // With the error code, a failed removal does not throw and the exit code stays 0.
  fs::remove_all(folder(), ec);
  return 0;
}
