/*
 * Applies a settings blob to a printer. applyPrinterConfigFile reads the head and branches on the
 * format: an embedded settings file goes through a temporary file to the Windows printer tool,
 * while printer settings are first parsed completely into a PrinterSettings and then applied part
 * by part. Keeping parsing and applying apart is what stops a malformed blob from changing
 * anything. The order is the queue's DEVMODE in the registry, the data trees, the printer's
 * default DEVMODE, the per-user flag and the separator page; a refused tree, DEVMODE or page ends
 * the run.
 */
#include "client/huxservice/printer_config_file.h"

#include <shlobj.h>
#include <winspool.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>

#include "client/huxservice/fixed_format.h"
#include "client/huxservice/printer_data_block.h"
#include "client/huxservice/temporary_file.h"
#include "common/config_keys.h"
#include "common/config_store.h"
#include "common/devmode_helpers.h"
#include "common/file_helpers.h"
#include "common/opened_printer.h"
#include "common/pipe_codec.h"
#include "common/process_helpers.h"
#include "common/registry_helpers.h"

namespace {

using pipecodec::PipeFieldError;
using pipecodec::PipeReader;

enum BlobFormat : uint32_t { kPrinterSettingsFormat = 1, kOldFormat = 2, kSettingsFileFormat = 3 };

constexpr size_t kHeadSize = 8;
// The head plus the u32 length of the file. applySettingsFile does not catch PipeFieldError, so
// its caller checks for these 12 bytes first.
constexpr size_t kSettingsFileHeadSize = 12;
// The printer tool is polled once a second, this many times.
constexpr DWORD kPrinterToolPolls = 15;

// ---- Format 3: the printer tool's settings file -----------------------------

int32_t applySettingsFile(const std::u16string& printerName, PipeReader& reader, bool preferencesOnly) {
  const uint32_t length = reader.u32();
  // A blob of 20 bytes has 8 left after its head and length field, so a stated length of 10 is
  // refused here.
  if (length > reader.remaining()) return kConfigSettingsShort;
  auto file = TemporaryFile::holding(reader.position(), length);
  if (!file) return kConfigFailed;
  // Both go into the command in quotes: one that holds a quote is refused.
  if (printerName.find(u'"') != std::u16string::npos || file->path().find(u'"') != std::u16string::npos)
    return kConfigFailed;
  // The commands differ in the letter d, which has the tool restore printer data. The letter g,
  // the global DEVMODE, is in both, just as format 1 applies its DEVMODE in both cases.
  const auto command =
      formatWideFixed520(preferencesOnly ? u"rundll32 printui.dll,PrintUIEntry /q /Sr /n \"%s\" /a \"%s\" g r p"
                                         : u"rundll32 printui.dll,PrintUIEntry /q /Sr /n \"%s\" /a \"%s\" g d r p",
                         printerName, file->path());
  if (!command) return kConfigFailed;
  // The tool gives no useful exit code; what it did is its own business.
  runAndPoll(*command, kPrinterToolPolls);
  return kConfigApplied;
}

// ---- Format 1: printer settings ---------------------------------------------

struct PrinterSettings {
  std::vector<BYTE> devMode;
  // Unset when the blob gives the block a length of 0; the printer's own tree is then left as it
  // is.
  std::optional<PrinterDataTree> dsDriver;
  std::optional<PrinterDataTree> printerDriverData;
  bool perUserDevmode = false;
  std::u16string separatorFile;
};

// A DEVMODE whose own sizes lie within its bytes (the spooler copies what
// they say).
bool isWholeDevmode(const std::vector<BYTE>& bytes) {
  // dmSize and dmDriverExtra lie before dmFields, so bytes that reach this far hold both and the
  // copies below stay inside the vector.
  if (bytes.size() < offsetof(DEVMODEW, dmFields)) return false;
  WORD size = 0, driverExtra = 0;
  std::memcpy(&size, bytes.data() + offsetof(DEVMODEW, dmSize), sizeof size);
  std::memcpy(&driverExtra, bytes.data() + offsetof(DEVMODEW, dmDriverExtra), sizeof driverExtra);
  // With a dmSize of 220 and a dmDriverExtra of 1000, at least 1220 bytes must be there.
  return size >= offsetof(DEVMODEW, dmFields) && size_t{size} + driverExtra <= bytes.size();
}

std::vector<BYTE> takeBytes(PipeReader& reader) {
  const uint32_t length = reader.u32();
  // Checked before the vector is made, so a huge stated length allocates nothing. The exception is
  // the one a short read raises, and parsePrinterSettings turns both into a refusal.
  if (length > reader.remaining()) throw PipeFieldError("field runs past the end of the blob");
  std::vector<BYTE> bytes(reader.position(), reader.position() + length);
  reader.skip(length);
  return bytes;
}

// A block's tree, none for an empty block; false when it is not well formed.
bool takeBlock(PipeReader& reader, const std::u16string& tree, std::optional<PrinterDataTree>* keys) {
  const std::vector<BYTE> block = takeBytes(reader);
  if (block.empty()) return true;
  *keys = parsePrinterDataBlock(block.data(), block.size(), tree);
  return keys->has_value();
}

std::optional<PrinterSettings> parsePrinterSettings(PipeReader& reader, uint32_t version) {
  PrinterSettings s;
  try {
    s.devMode = takeBytes(reader);
    if (!s.devMode.empty() && !isWholeDevmode(s.devMode)) return std::nullopt;
    if (!takeBlock(reader, kDsDriverTree, &s.dsDriver)) return std::nullopt;
    if (!takeBlock(reader, kPrinterDriverDataTree, &s.printerDriverData)) return std::nullopt;
    s.perUserDevmode = version == 1;
    if (version >= 2) {
      // From version 2 on the blob's own byte decides, and a value other than 1 counts as not
      // per-user.
      s.perUserDevmode = reader.u8() == 1;
      // A second reader looks at the length without moving the first. readBlobText refuses a
      // length of 0, which here means no separator page and is skipped as 4 bytes; for another
      // length it must still find the field unread.
      PipeReader separator(reader.position(), reader.remaining());
      if (separator.u32() == 0) {
        reader.skip(4);
      } else {
        const auto name = readBlobText(reader, reader.remaining());
        if (!name) return std::nullopt;
        s.separatorFile = *name;
      }
    }
  } catch (const PipeFieldError&) {
    return std::nullopt;
  }
  return s;
}

// Replaces one printer-data tree of the printer by the block's.
bool replaceTree(const std::u16string& printerName, const std::u16string& tree, const PrinterDataTree& keys) {
  const auto printerKey = config_keys::printerKey(printerName);
  const auto treeKey = printerKey ? config_keys::childKey(*printerKey, tree) : std::nullopt;
  // writePrinterDataTree sets values but deletes none, so without this step old values that the
  // block lacks would survive.
  if (!treeKey || !regDeleteTree(HKEY_LOCAL_MACHINE, *treeKey)) return false;
  return writePrinterDataTree(printerName, keys);
}

// The DEVMODE in a buffer large enough for the driver's whole one, which
// the merge writes back into it.
bool applyDefaultDevmode(const std::u16string& printerName, const std::vector<BYTE>& devMode) {
  DWORD driverSize = 0;
  getPrinterDevmode(printerName, nullptr, &driverSize);
  // If the blob's DEVMODE has 1220 bytes and the driver's 1500, the buffer gets 1500 with the last
  // 280 zero. When the size query leaves driverSize at 0, the blob's size is used.
  std::vector<BYTE> buffer(std::max<size_t>(devMode.size(), driverSize));
  std::copy(devMode.begin(), devMode.end(), buffer.begin());
  return setPrinterDefaultDevmode(printerName, reinterpret_cast<DEVMODEW*>(buffer.data()));
}

int32_t applyPrinterSettings(const std::u16string& printerName, PipeReader& reader, uint32_t version,
                             bool preferencesOnly) {
  const auto settings = parsePrinterSettings(reader, version);
  if (!settings) return kConfigFailed;
  // A printer without a queue has no queue key to write to (its UUID is
  // empty and would name the Queues key itself).
  const std::u16string queue = getQueueUuidForPrinter(printerName);
  const auto queueKey = queue.empty() ? std::nullopt : config_keys::machineQueueKey(queue);
  if (queueKey)
    regSetBinary(HKEY_LOCAL_MACHINE, *queueKey, u"devmode", settings->devMode.data(),
                 static_cast<DWORD>(settings->devMode.size()));
  if (!preferencesOnly) {
    if (settings->dsDriver && !replaceTree(printerName, kDsDriverTree, *settings->dsDriver)) return kConfigFailed;
    if (settings->printerDriverData && !replaceTree(printerName, kPrinterDriverDataTree, *settings->printerDriverData))
      return kConfigFailed;
  }
  if (!settings->devMode.empty() && !applyDefaultDevmode(printerName, settings->devMode)) return kConfigFailed;
  // Written after the DEVMODE was taken, so a failure up to there leaves the queue's former flag
  // standing.
  if (queueKey) regSetDword(HKEY_LOCAL_MACHINE, *queueKey, u"ApplyPerUserDevmode", settings->perUserDevmode ? 1 : 0);
  if (!settings->separatorFile.empty() && !setSeparatorPage(printerName, settings->separatorFile)) return kConfigFailed;
  return kConfigApplied;
}

std::u16string systemFolderFile(const std::u16string& fileName) {
  // "C:\pages\a.sep" becomes "a.sep" in the system folder. A text without a backslash, or ending
  // in one, gives an empty result, which setSeparatorPage treats as not found.
  const size_t cut = fileName.find_last_of(u'\\');
  if (cut == std::u16string::npos || cut + 1 == fileName.size()) return {};
  WCHAR folder[MAX_PATH] = {};
  if (SHGetFolderPathW(nullptr, CSIDL_SYSTEM, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK) return {};
  return std::u16string(folder) + u"\\" + fileName.substr(cut + 1);
}

}  // namespace

int32_t applyPrinterConfigFile(const std::u16string& printerName, const BYTE* blob, DWORD length,
                               bool preferencesOnly) {
  if (!blob || length < kHeadSize) return kConfigFailed;
  PipeReader reader(blob, length);
  const uint32_t format = reader.u32();
  const uint32_t version = reader.u32();
  switch (format) {
    case kSettingsFileFormat:
      if (length < kSettingsFileHeadSize) return kConfigSettingsShort;
      return applySettingsFile(printerName, reader, preferencesOnly);
    case kOldFormat: return kConfigOldFormat;
    case kPrinterSettingsFormat: return applyPrinterSettings(printerName, reader, version, preferencesOnly);
    default: return kConfigFailed;
  }
}

bool setSeparatorPage(const std::u16string& printerName, const std::u16string& fileName) {
  std::u16string file = fileName;
  if (!fileExists(file)) {
    file = systemFolderFile(fileName);
    if (file.empty() || !fileExists(file)) return false;
  }
  OpenedPrinter printer(printerName, PRINTER_ALL_ACCESS);
  if (!printer) return false;
  auto info = readPrinterInfo(printer.get(), 2);
  if (info.empty()) return false;
  // SetPrinterW at level 2 takes the whole structure, so it is read first and goes back with this
  // one field changed. The pointer refers to the local string, which must live until the call
  // returns.
  reinterpret_cast<PRINTER_INFO_2W*>(info.data())->pSepFile = file.data();
  return SetPrinterW(printer.get(), 2, info.data(), 0) != FALSE;
}
