/*
 * Applies an older printer configuration file to a printer through the registry and the spooler.
 * The file is read whole and cut by offsets into two hives and a DEVMODE; each hive goes through a
 * temporary file because RegRestoreKeyW reads from a named file. The hives are written before the
 * DEVMODE, since the DEVMODE step restarts the spooler and then waits for the printer to open
 * again. A failed restore does not stop the later steps but makes the result false.
 */
#include "client/huxservice/legacy_printer_config.h"

#include <winspool.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "client/huxservice/fixed_format.h"
#include "client/huxservice/spooler_restart.h"
#include "client/huxservice/temporary_file.h"
#include "common/account_helpers.h"
#include "common/config_keys.h"
#include "common/opened_printer.h"
#include "common/registry_helpers.h"

namespace {

constexpr size_t kHeadWindow = 8192;
constexpr size_t kMaxDevmode = 8192;
constexpr uint8_t kMarker = 0xFF;
constexpr size_t kHiveKeyPathBuffer = 512;
constexpr int kPrinterOpenTries = 50;
constexpr auto kPrinterOpenPause = std::chrono::milliseconds(200);

// Where the parts of a legacy file lie in it.
struct LegacyLayout {
  size_t hive1 = 0, hive1Size = 0;
  size_t hive2 = 0, hive2Size = 0;
  size_t devMode = 0, devModeSize = 0;
};

// The caller must have checked that four bytes lie at the offset. The copy through memcpy is
// needed because the offset follows a header of any length and may be unaligned.
uint32_t u32At(const std::vector<BYTE>& bytes, size_t at) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;  // the stand-in and Windows are little-endian, as the file is
}

std::optional<LegacyLayout> layoutOf(const std::vector<BYTE>& file) {
  const size_t window = std::min(file.size(), kHeadWindow);
  const auto marker = std::find(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(window), kMarker);
  const size_t at = static_cast<size_t>(marker - file.begin());
  // A marker not found leaves the offset equal to the window, which also covers an empty file.
  // Otherwise the marker and its eight size bytes must end inside the window.
  if (at == window || at + 1 + 8 > window) return std::nullopt;
  LegacyLayout layout;
  layout.hive1Size = u32At(file, at + 1);
  layout.hive2Size = u32At(file, at + 5);
  layout.hive1 = at + 9;
  // The size is compared with the bytes left rather than added to the offset, so a huge size
  // cannot wrap round. With the marker at 100, hive 1 starts at 109; sizes 4096 and 512 put hive 2
  // at 4205 and the DEVMODE at 4717.
  if (layout.hive1Size > file.size() - layout.hive1) return std::nullopt;
  layout.hive2 = layout.hive1 + layout.hive1Size;
  if (layout.hive2Size > file.size() - layout.hive2) return std::nullopt;
  layout.devMode = layout.hive2 + layout.hive2Size;
  layout.devModeSize = std::min(file.size() - layout.devMode, kMaxDevmode);
  return layout;
}

// Restores one hive of the file through a temporary copy: nothing when the
// copy cannot be made (the whole apply ends), else whether it restored.
std::optional<bool> restoreHivePart(const std::vector<BYTE>& file, size_t at, size_t size,
                                    const std::u16string& printerName, PrinterDataHive which) {
  auto hive = TemporaryFile::holding(file.data() + at, size);
  if (!hive) return std::nullopt;
  return restorePrinterDataHive(hive->path(), printerName, which);
}

// The printer once the restarted spooler has it again; null when it never
// opens.
std::unique_ptr<OpenedPrinter> openWhenBack(const std::u16string& printerName) {
  for (int attempt = 0; attempt < kPrinterOpenTries; ++attempt) {
    // The first try comes without a pause, so 50 tries wait 49 times, 9.8 seconds in all besides
    // the time of the opens.
    if (attempt > 0) std::this_thread::sleep_for(kPrinterOpenPause);
    auto printer = std::make_unique<OpenedPrinter>(printerName, PRINTER_ALL_ACCESS);
    if (*printer) return printer;
  }
  return nullptr;
}

}  // namespace

bool applyLegacyPrinterConfigFile(const std::u16string& filePath, const std::u16string& printerName,
                                  bool preferencesOnly) {
  const auto file = readWholeFile(filePath);
  if (!file) return false;
  const auto layout = layoutOf(*file);
  if (!layout) return false;
  bool applied = true;
  if (!preferencesOnly) {
    const struct {
      size_t at, size;
      PrinterDataHive which;
    } hives[] = {{layout->hive1, layout->hive1Size, PrinterDataHive::PrinterDriverData},
                 {layout->hive2, layout->hive2Size, PrinterDataHive::DsDriver}};
    for (const auto& hive : hives) {
      const auto restored = restoreHivePart(*file, hive.at, hive.size, printerName, hive.which);
      if (!restored) return false;
      applied = applied && *restored;
    }
  }
  // A file that ends with hive 2 has no DEVMODE, and the spooler is then not restarted.
  if (layout->devModeSize > 0 &&
      !applyDefaultDevmodeWithSpoolerRestart(file->data() + layout->devMode, printerName,
                                             static_cast<DWORD>(layout->devModeSize)))
    applied = false;
  return applied;
}

bool restorePrinterDataHive(const std::u16string& hiveFile, const std::u16string& printerName,
                            PrinterDataHive which) {
  enableProcessPrivilege(u"SeRestorePrivilege");
  if (!config_keys::isPlainKeyName(printerName)) return false;
  const auto path = formatWideFixed(kHiveKeyPathBuffer, u"%s\\%s\\%s", config_keys::kPrinters, printerName,
                                    which == PrinterDataHive::PrinterDriverData ? u"PrinterDriverData" : u"DsDriver");
  if (!path) return false;
  ScopedKey key;
  if (regOpenKey(HKEY_LOCAL_MACHINE, *path, 0, KEY_ALL_ACCESS, key.receive()) != ERROR_SUCCESS) return true;
  // The forced restore goes ahead even while other handles to the key or its subkeys are open.
  const LSTATUS restored = RegRestoreKeyW(key.get(), hiveFile.c_str(), REG_FORCE_RESTORE | REG_NO_LAZY_FLUSH);
  return restored == ERROR_SUCCESS;
}

bool applyDefaultDevmodeWithSpoolerRestart(const BYTE* devMode, const std::u16string& printerName, DWORD length) {
  const auto printerKey = config_keys::printerKey(printerName);
  if (!devMode || !printerKey || !regSetBinary(HKEY_LOCAL_MACHINE, *printerKey, u"Default DevMode", devMode, length))
    return false;
  if (!restartSpooler(spoolerRestartTimeout())) return false;
  const auto printer = openWhenBack(printerName);
  if (!printer) return false;
  // The level 8 buffer holds both the structure and the DEVMODE it points to, so it is handed back
  // whole.
  auto info = readPrinterInfo(printer->get(), 8);
  return !info.empty() && SetPrinterW(printer->get(), 8, info.data(), 0) != FALSE;
}
