/*
 * Packs a printer's current settings into one byte blob, either by having the Windows printer tool
 * write a settings file or by reading the DEVMODE, both printer-data trees and the separator page
 * directly. The caller's format and version pick the way. Both ways build the complete blob in a
 * writer and hand it to the owner as their last step, so a capture that fails leaves the owner's
 * former bytes in place.
 */
#include "client/huxservice/printer_config_capture.h"

#include <winspool.h>

#include <algorithm>
#include <functional>

#include "client/huxservice/fixed_format.h"
#include "client/huxservice/printer_data_block.h"
#include "client/huxservice/temporary_file.h"
#include "common/devmode_helpers.h"
#include "common/opened_printer.h"
#include "common/pipe_codec.h"
#include "common/process_helpers.h"

namespace {

constexpr DWORD kPrinterToolPolls = 15;

bool readBlock(const std::u16string& printerName, const std::u16string& tree, bool keepEmptyKeys, BYTE* buffer,
               DWORD capacity, DWORD* needed) {
  if (!needed) return false;
  *needed = 0;
  OpenedPrinter printer(printerName, PRINTER_ACCESS_USE);
  if (!printer) return false;
  const auto block = encodePrinterDataBlock(readPrinterDataTree(printer.get(), tree, keepEmptyKeys));
  *needed = static_cast<DWORD>(block.size());
  if (!buffer || capacity < block.size()) return false;
  std::copy(block.begin(), block.end(), buffer);
  return true;
}

// A block by the size protocol: empty when the printer cannot be read.
using BlockReader = bool (*)(const std::u16string&, BYTE*, DWORD, DWORD*);
// The first call passes no buffer, so readBlock returns false and reports the size; 0 means an
// unopened printer or a tree without keys. The second call reads the tree anew, and if it has
// grown meanwhile it no longer fits and counts as empty.
std::vector<BYTE> blockOf(BlockReader read, const std::u16string& printerName) {
  DWORD needed = 0;
  if (read(printerName, nullptr, 0, &needed) || needed == 0) return {};
  std::vector<BYTE> block(needed);
  if (!read(printerName, block.data(), needed, &needed)) return {};
  return block;
}

DWORD captureSettingsFile(PrinterConfigBlob& blob, const std::u16string& printerName) {
  auto file = TemporaryFile::create();
  if (!file || !writeWholeFile(file->path(), nullptr, 0)) return 0;
  if (printerName.find(u'"') != std::u16string::npos || file->path().find(u'"') != std::u16string::npos) return 0;
  const auto command =
      formatWideFixed520(u"rundll32 printui.dll,PrintUIEntry /Ss /n \"%s\" /a \"%s\" g d", printerName, file->path());
  if (!command) return 0;
  runAndPoll(*command, kPrinterToolPolls);
  const auto settings = file->read();
  // The file was written empty before the tool ran, so content in it is the sign that the tool
  // delivered.
  if (!settings || settings->empty()) return 0;
  pipecodec::PipeWriter writer;
  // The head takes 12 bytes (format, version, length), so 1000 bytes of settings make a blob of
  // 1012.
  writer.u32(3).u32(0).u32(static_cast<uint32_t>(settings->size())).bytes(settings->data(), settings->size());
  blob.replace(writer.take());
  return blob.size();
}

DWORD capturePrinterSettings(PrinterConfigBlob& blob, const std::u16string& printerName, bool perUserDevmode) {
  DWORD devModeSize = 0;
  std::vector<BYTE> devMode;
  if (!getPrinterDevmode(printerName, nullptr, &devModeSize) && devModeSize > 0) {
    devMode.resize(devModeSize);
    // Without the clear, a failed read would store a DEVMODE of zero bytes instead of a part of
    // length 0.
    if (!getPrinterDevmode(printerName, devMode.data(), &devModeSize)) devMode.clear();
  }
  const auto dsDriver = blockOf(readDsDriverBlock, printerName);
  const auto driverData = blockOf(readPrinterDriverDataBlock, printerName);
  pipecodec::PipeWriter writer;
  writer.u32(1).u32(2);
  // The reference wrappers avoid copying the vectors. The order must match the one in which
  // parsePrinterSettings reads the parts.
  for (const std::vector<BYTE>& part : {std::cref(devMode), std::cref(dsDriver), std::cref(driverData)})
    writer.u32(static_cast<uint32_t>(part.size())).bytes(part.data(), part.size());
  writer.u8(perUserDevmode ? 1 : 0).wide(getPrinterSeparatorFile(printerName));
  blob.replace(writer.take());
  return blob.size();
}

}  // namespace

DWORD capturePrinterConfigBlob(PrinterConfigBlob& blob, const std::u16string& printerName, DWORD format,
                               DWORD version, bool perUserDevmode) {
  if (format == 3 && version == 0) return captureSettingsFile(blob, printerName);
  if (format == 1 && version == 2) return capturePrinterSettings(blob, printerName, perUserDevmode);
  return 0;
}

bool readPrinterDriverDataBlock(const std::u16string& printerName, BYTE* buffer, DWORD capacity, DWORD* needed) {
  return readBlock(printerName, kPrinterDriverDataTree, false, buffer, capacity, needed);
}

bool readDsDriverBlock(const std::u16string& printerName, BYTE* buffer, DWORD capacity, DWORD* needed) {
  return readBlock(printerName, kDsDriverTree, true, buffer, capacity, needed);
}

std::u16string getPrinterSeparatorFile(const std::u16string& printerName) {
  OpenedPrinter printer(printerName, PRINTER_ACCESS_USE);
  if (!printer) return {};
  const auto info = readPrinterInfo(printer.get(), 2);
  if (info.empty()) return {};
  // pSepFile points into info, so the text has to be taken while info is alive.
  return spoolerText(reinterpret_cast<const PRINTER_INFO_2W*>(info.data())->pSepFile);
}
