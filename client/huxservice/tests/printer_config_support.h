// Printers and configuration blobs for the tests of the printer
// configuration code and of velmoraconfig: blobs built field by field,
// printer settings read back, and a whole registry tree to compare.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>
#include <winspool.h>

#include <map>
#include <string>
#include <vector>

#include "client/huxservice/printer_data_block.h"
#include "common/config_keys.h"
#include "common/devmode_helpers.h"
#include "common/opened_printer.h"
#include "common/pipe_codec.h"
#include "common/queue_records.h"
#include "common/tests/printer_test_support.h"

namespace configtest {

struct SettingsBlob {
  DWORD version = 2;
  std::vector<BYTE> devMode;
  PrinterDataTree dsDriver;
  PrinterDataTree printerDriverData;
  BYTE perUser = 1;
  std::u16string separator;  // written with its NUL from version 2 on
};

// The bytes are format number 1, the version, then three parts each behind its 32-bit length. The
// DEVMODE length therefore sits at offset 8, its bytes start at 12, and the DsDriver length
// follows at 12 plus the DEVMODE size. Tests that damage a blob count on these offsets.
inline std::vector<BYTE> blobOf(const SettingsBlob& s) {
  pipecodec::PipeWriter w;
  w.u32(1).u32(s.version);
  // A tree without keys becomes length 0 with no bytes, not an encoded block.
  const auto ds = s.dsDriver.empty() ? std::vector<BYTE>() : encodePrinterDataBlock(s.dsDriver);
  const auto pdd = s.printerDriverData.empty() ? std::vector<BYTE>() : encodePrinterDataBlock(s.printerDriverData);
  for (const std::vector<BYTE>* part : {&s.devMode, &ds, &pdd})
    w.u32(static_cast<uint32_t>(part->size())).bytes(part->data(), part->size());
  // Below version 2 both fields are dropped even when set, so a test can set them and see that
  // they have no effect.
  if (s.version >= 2) w.u8(s.perUser).wide(s.separator);
  return w.take();
}

// The head takes 12 bytes: format 3, a zero and the file's length. A file of 100 bytes makes a
// blob of 112.
inline std::vector<BYTE> settingsFileBlob(const std::vector<BYTE>& settingsFile) {
  pipecodec::PipeWriter w;
  w.u32(3).u32(0).u32(static_cast<uint32_t>(settingsFile.size())).bytes(settingsFile.data(), settingsFile.size());
  return w.take();
}

// Copies the four bytes as they lie in memory, low byte first: 9 becomes 09 00 00 00.
inline PrinterDataValue dword(const std::u16string& name, DWORD value) {
  const auto* bytes = reinterpret_cast<const BYTE*>(&value);
  return {name, REG_DWORD, std::vector<BYTE>(bytes, bytes + 4)};
}

// The first call only asks for the size and the second fills the buffer. The printer must exist,
// because callers read the result as a DEVMODEW without looking at its size.
inline std::vector<BYTE> devModeOf(const std::u16string& printer) {
  DWORD size = 0;
  getPrinterDevmode(printer, nullptr, &size);
  std::vector<BYTE> devMode(size);
  EXPECT_TRUE(getPrinterDevmode(printer, devMode.data(), &size));
  return devMode;
}

inline std::vector<BYTE> withCopies(std::vector<BYTE> devMode, short copies) {
  auto* d = reinterpret_cast<DEVMODEW*>(devMode.data());
  d->dmCopies = copies;
  // The field bit marks dmCopies as set; without it the number does not count as part of the
  // DEVMODE.
  d->dmFields |= DM_COPIES;
  return devMode;
}

inline short copiesOf(const std::u16string& printer) {
  return reinterpret_cast<const DEVMODEW*>(devModeOf(printer).data())->dmCopies;
}

// A printer that cannot be opened fails the test but still gives an empty tree, so the checks
// after it run.
inline PrinterDataTree dataOf(const std::u16string& printer, const std::u16string& tree, bool keepEmptyKeys = false) {
  OpenedPrinter handle(printer, PRINTER_ACCESS_USE);
  EXPECT_TRUE(handle);
  return handle ? readPrinterDataTree(handle.get(), tree, keepEmptyKeys) : PrinterDataTree();
}

inline void setData(const std::u16string& printer, const std::u16string& key, const PrinterDataValue& value) {
  // Writing printer data needs more than the use right that the reading helpers ask for.
  OpenedPrinter handle(printer, PRINTER_ALL_ACCESS);
  auto data = value.data;
  ASSERT_EQ(SetPrinterDataExW(handle.get(), key.c_str(), value.name.c_str(), value.type, data.data(),
                              static_cast<DWORD>(data.size())),
            static_cast<DWORD>(ERROR_SUCCESS));
}

inline std::u16string separatorOf(const std::u16string& printer) {
  OpenedPrinter handle(printer, PRINTER_ACCESS_USE);
  const auto info = readPrinterInfo(handle.get(), 2);
  return info.empty() ? u"" : spoolerText(reinterpret_cast<const PRINTER_INFO_2W*>(info.data())->pSepFile);
}

// Every key and value below an HKLM key, by "sub\key|name", to tell whether
// anything there changed.
using RegistryDump = std::map<std::u16string, std::pair<DWORD, std::vector<BYTE>>>;

// Values are stored as "prefix|name" and subkeys as "prefix\name" with an empty entry, so a key
// that comes or goes without any value still changes the dump. Below the root, whose prefix is
// empty, a value reads "\Office 1|Name".
inline void dumpKey(HKEY key, const std::u16string& prefix, RegistryDump* out) {
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    DWORD length = 256, type = 0, size = 0;
    if (RegEnumValueW(key, i, name, &length, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    std::vector<BYTE> data(size);
    // The call before replaced the length with that of the name, so the buffer size must be set
    // again or the second call finds too little room.
    length = 256;
    RegEnumValueW(key, i, name, &length, nullptr, &type, data.data(), &size);
    (*out)[prefix + u"|" + std::u16string(name, length)] = {type, data};
  }
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    DWORD length = 256;
    if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY sub = nullptr;
    if (RegOpenKeyExW(key, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
    const std::u16string path = prefix + u"\\" + std::u16string(name, length);
    (*out)[path] = {};
    dumpKey(sub, path, out);
    RegCloseKey(sub);
  }
}

// A key that cannot be opened gives an empty dump, the same as a key with nothing below it.
inline RegistryDump dumpOf(const std::u16string& path) {
  RegistryDump dump;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
    return dump;
  dumpKey(key, u"", &dump);
  RegCloseKey(key);
  return dump;
}

// The printers and the product's queues: what an apply may change.
inline RegistryDump everythingAnApplyTouches() {
  RegistryDump dump = dumpOf(config_keys::kPrinters);
  // Both dumps start their names with a backslash; the prefix keeps a queue entry from overwriting
  // a printer entry of the same name.
  for (auto& [name, value] : dumpOf(config_keys::kQueues)) dump[u"Queues" + name] = value;
  return dump;
}

// Writes only the queue record; the caller adds the printer itself.
inline void makeQueuePrinter(const std::u16string& printer, const std::u16string& queueUuid) {
  ASSERT_TRUE(writeQueue(queueUuid, printer, u"10.0.0.9", 515, u"q1", u"", 0, u"", u"", u"Office Laser", false, 0));
}

inline std::u16string queueKeyOf(const std::u16string& queueUuid) {
  return *config_keys::machineQueueKey(queueUuid);
}

}  // namespace configtest
