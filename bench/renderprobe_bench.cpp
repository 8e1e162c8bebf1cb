// Pages per second through renderprobe for a 50-page PostScript job (letter
// pages, every other one in colour): the probe as the service starts it,
// with its pipe and its record, against Ghostscript rendering the same file
// to TIFF pages on its own (gs as a program, the same device and options).
// The ratio of the two items_per_second shows what the probe adds: the
// converter binding, the page search, the grey test over every pixel and
// the clean-up.
#include <benchmark/benchmark.h>
#include <windows.h>

#include <platform/paths.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_main.h"
#include "common/probe_record.h"
#include "common/process_helpers.h"
#include "common/scoped_handle.h"
#include "support/postscript_document.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPages = 50;

fs::path driveC() { return fs::path(std::getenv("STANDIN_MACHINE_ROOT")) / "drive_c"; }

const fs::path& jobFile() {
  static const fs::path file = [] {
    std::vector<testsupport::PostScriptPage> pages;
    for (int i = 0; i < kPages; ++i) pages.push_back(i % 2 ? testsupport::colourPage() : testsupport::greyPage());
    const fs::path path = driveC() / "job.ps";
    std::ofstream(path, std::ios::binary) << testsupport::postScriptDocument(pages, "", testsupport::kLetterPage);
    return path;
  }();
  return file;
}

void ThroughRenderProbe(benchmark::State& state) {
  const std::u16string pipeName = u"\\\\.\\pipe\\pspipe1";
  const std::u16string job = platform::windowsPath(jobFile());
  for (auto _ : state) {
    ScopedHandle pipe(CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_DUPLEX,
                                       PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 32, 32, 0, nullptr));
    if (!runToEnd(platform::windowsPath(RENDERPROBE_PATH), u"renderprobe.exe " + pipeName + u" \"" + job + u"\"")) {
      state.SkipWithError("renderprobe did not start");
      return;
    }
    ConnectNamedPipe(pipe.get(), nullptr);
    uint8_t message[64] = {};
    DWORD got = 0;
    ReadFile(pipe.get(), message, sizeof message, &got, nullptr);
    const auto record = probe::decodeRecord(message, got);
    if (!record || record->result != 1 || record->pages != kPages) {
      state.SkipWithError("the probe did not count the pages");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}

void GhostscriptAlone(benchmark::State& state) {
  const fs::path output = driveC() / "gs";
  const std::string job = jobFile().string();
  for (auto _ : state) {
    fs::create_directories(output);
    const std::string arguments = "gs -dSAFER -dBATCH -dNOPAUSE -dQUIET -sDEVICE=tiff24nc -r72x72 -sCompression=lzw "
                                  "-sOutputFile=" + (output / "page%04d.tmp").string() + " -f " + job;
    if (!runToEnd(u"Z:\\usr\\bin\\gs", std::u16string(arguments.begin(), arguments.end()))) {
      state.SkipWithError("gs did not start");
      return;
    }
    fs::remove_all(output);
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}

BENCHMARK(ThroughRenderProbe)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(GhostscriptAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return bench::runOnPrivateMachine(argc, argv); }
