// PrinterDataBlock: one printer-data key tree ("PrinterDriverData" or
// "DsDriver") as a configuration blob carries it, a sequence of key records
// that fills the block exactly, little-endian:
//
//   u32 key name bytes (with its NUL, at most 512), the key path in UTF-16,
//   u32 value count, per value: u32 name bytes (with its NUL), the name,
//   u32 registry type, u32 data bytes, the data
//
// A block comes from outside, so it is read whole and checked before any of
// it is used: every length within what remains, names whole UTF-16 texts
// ending in their NUL, and every key inside the block's own tree.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/pipe_codec.h"

inline constexpr char16_t kPrinterDriverDataTree[] = u"PrinterDriverData";
inline constexpr char16_t kDsDriverTree[] = u"DsDriver";
inline constexpr size_t kMaxDataKeyNameBytes = 512;

struct PrinterDataValue {
  std::u16string name;
  DWORD type = 0;
  std::vector<BYTE> data;
  friend bool operator==(const PrinterDataValue&, const PrinterDataValue&) = default;
};

struct PrinterDataKey {
  std::u16string path;  // the tree's name, or it, "\" and a sub key path
  std::vector<PrinterDataValue> values;
  friend bool operator==(const PrinterDataKey&, const PrinterDataKey&) = default;
};

using PrinterDataTree = std::vector<PrinterDataKey>;

// A counted text of a blob: u32 byte count, then that many bytes of UTF-16
// ending in a NUL unit. Nothing when the count is odd, 0, above maxBytes or
// past the end, or the NUL is missing; throws only PipeFieldError.
std::optional<std::u16string> readBlobText(pipecodec::PipeReader& reader, size_t maxBytes);

// The block's records, or nothing when it is not a well-formed block of the
// tree (compared without regard to case; an empty tree allows either).
std::optional<PrinterDataTree> parsePrinterDataBlock(const BYTE* block, size_t length, const std::u16string& tree);

// The bytes of a block; the records in the tree's order.
std::vector<BYTE> encodePrinterDataBlock(const PrinterDataTree& keys);
// Its size: per key 4 + name bytes + 4, per value 4 + name bytes + 4 + 4 + data.
size_t printerDataBlockSize(const PrinterDataTree& keys);

// Appends the key path and then every sub key path below it, depth first,
// when the key exists (EnumPrinterKeyW answers its size query with
// ERROR_MORE_DATA).
void collectPrinterDataKeys(HANDLE printer, const std::u16string& keyPath, std::vector<std::u16string>& keys);

// The printer's tree with the values of each key. Keys without values are
// kept only when asked; keys whose name would not fit a block are left out.
PrinterDataTree readPrinterDataTree(HANDLE printer, const std::u16string& tree, bool keepEmptyKeys);

// Opens the printer with full access and sets every value of the block
// (SetPrinterDataExW); a value the spooler refuses is skipped. False when
// the printer cannot be opened or the block is not well formed.
bool writePrinterDataBlock(const std::u16string& printerName, const BYTE* block, DWORD length);
bool writePrinterDataTree(const std::u16string& printerName, const PrinterDataTree& keys);
