// The printer configuration file: a snapshot of a printer's settings that
// the server keeps for a queue and sends with its installation, and how it
// is applied to a printer. Numbers little-endian, texts UTF-16LE, lengths in
// bytes. Every blob starts with u32 format and u32 version:
//
//   format 1, printer settings: u32 DEVMODE length and the DEVMODE, u32
//     DsDriver length and its PrinterDataBlock, u32 PrinterDriverData
//     length and its block (a length 0: none), then from version 2 on the
//     per-user flag (u8) and u32 length and the separator page's file name
//     with its NUL. Version 1 counts as per-user, version 0 as not.
//   format 2: an old form that is refused.
//   format 3: u32 length and the printer tool's settings file ("/Ss").
//
// The format is not the ConfigKind with which the server sends a blob (see
// queue installation); kind 1 and 3 blobs are applied here, kind 0 files by
// legacy_printer_config.h.
//
// A blob comes from outside: it is checked whole before anything is applied,
// and one whose lengths do not add up is refused with nothing changed.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// The results of applyPrinterConfigFile.
enum PrinterConfigResult : int32_t {
  kConfigApplied = 1,
  kConfigFailed = 0,          // also an unknown format or a blob that does not add up
  kConfigOldFormat = -6,      // format 2
  kConfigSettingsShort = -7,  // a format 3 blob shorter than its head and settings file
};

// The owner of a blob's bytes.
class PrinterConfigBlob {
 public:
  PrinterConfigBlob() = default;
  explicit PrinterConfigBlob(std::vector<BYTE> bytes) : bytes_(std::move(bytes)) {}

  const BYTE* data() const { return bytes_.empty() ? nullptr : bytes_.data(); }
  DWORD size() const { return static_cast<DWORD>(bytes_.size()); }
  bool empty() const { return bytes_.empty(); }
  void replace(std::vector<BYTE> bytes) { bytes_ = std::move(bytes); }
  const std::vector<BYTE>& bytes() const { return bytes_; }

 private:
  std::vector<BYTE> bytes_;
};

// Applies the blob to the printer. With `preferencesOnly` the printer-data
// trees are left alone (format 1) and the printer tool restores no printer
// data (format 3); the DEVMODE, per-user flag and separator page are applied
// in every case. Steps after a failing one are not made; earlier ones stay.
int32_t applyPrinterConfigFile(const std::u16string& printerName, const BYTE* blob, DWORD length,
                               bool preferencesOnly);

// Makes the file the printer's separator page. A file that does not exist
// is looked for by its name in the Windows system folder. True only when the
// printer took it.
bool setSeparatorPage(const std::u16string& printerName, const std::u16string& fileName);
