// Loading the model catalogue of an INF with 2,000 models (20 makers of 100
// models, with strings in Spanish besides, so read twice): loads per
// second, and the memory the loaded catalogue holds and the most the load
// needs at once, counted by this program's allocator.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "client/huxservice/inf_model_catalog.h"
#include "client/huxservice/temporary_file.h"
#include "bench_main.h"

namespace {

constexpr int kMakers = 20;
constexpr int kModelsPerMaker = 100;

std::atomic<long long> liveBytes{0};
std::atomic<long long> peakBytes{0};

[[maybe_unused]] void counted(long long change) {
  const long long now = liveBytes += change;
  long long peak = peakBytes.load();
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
}

std::string bigInf() {
  std::string inf = "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Printer\r\n[Manufacturer]\r\n";
  for (int m = 0; m < kMakers; ++m)
    inf += "%Maker" + std::to_string(m) + "% = Models" + std::to_string(m) + ", NTx86, NTamd64\r\n";
  for (int m = 0; m < kMakers; ++m) {
    inf += "[Models" + std::to_string(m) + ".NTamd64]\r\n";
    for (int i = 0; i < kModelsPerMaker; ++i) {
      const std::string model = std::to_string(m) + "_" + std::to_string(i);
      inf += "\"Printer " + model + "\" = Install" + model + ", HWID_" + model + "\r\n";
    }
  }
  for (const char* strings : {"[Strings]\r\n", "[Strings.0c0a]\r\n"})
    for (int m = 0; m < kMakers; ++m) inf += strings + std::string("Maker") + std::to_string(m) + "=\"Maker " + std::to_string(m) + "\"\r\n";
  return inf;
}

const std::u16string& infPath() {
  static const std::u16string path = [] {
    const std::u16string file = u"C:\\big.inf";
    const std::string text = bigInf();
    writeWholeFile(file, reinterpret_cast<const BYTE*>(text.data()), text.size());
    return file;
  }();
  return path;
}

void LoadCatalogue(benchmark::State& state) {
  const auto& path = infPath();
  size_t models = 0;
  long long heldBytes = 0, mostBytes = 0;
  for (auto _ : state) {
    const long long before = liveBytes;
    peakBytes = before;
    InfModelCatalog catalogue;
    if (catalogue.loadInf(path, false, false) != kInfRead) {
      state.SkipWithError("the INF was not read");
      return;
    }
    models = catalogue.modelCount();
    heldBytes = liveBytes - before;
    mostBytes = peakBytes - before;
  }
  state.counters["models"] = static_cast<double>(models);
  state.counters["held_KiB"] = static_cast<double>(heldBytes) / 1024;
  state.counters["peak_KiB"] = static_cast<double>(mostBytes) / 1024;
}
BENCHMARK(LoadCatalogue)->Unit(benchmark::kMillisecond);

}  // namespace

// Every allocation of the program is counted, with its size kept in front.
// AddressSanitizer keeps allocations of its own, so a sanitized build counts
// nothing.
#ifndef __SANITIZE_ADDRESS__
void* operator new(size_t size) {
  auto* block = static_cast<size_t*>(std::malloc(size + sizeof(std::max_align_t)));
  if (!block) throw std::bad_alloc();
  *block = size;
  counted(static_cast<long long>(size));
  return reinterpret_cast<char*>(block) + sizeof(std::max_align_t);
}

void operator delete(void* pointer) noexcept {
  if (!pointer) return;
  auto* block = reinterpret_cast<size_t*>(static_cast<char*>(pointer) - sizeof(std::max_align_t));
  counted(-static_cast<long long>(*block));
  std::free(block);
}

void operator delete(void* pointer, size_t) noexcept { operator delete(pointer); }
#endif

int main(int argc, char** argv) { return bench::runOnPrivateMachine(argc, argv); }
