/*
 * Moves printer data between three forms: the spooler's keys, a PrinterDataTree in memory and a
 * flat byte block. Capturing runs from readPrinterDataTree to encodePrinterDataBlock; applying
 * runs from parsePrinterDataBlock to writePrinterDataTree. The tree is a flat list of keys with
 * full paths, so nesting exists in the path texts alone. Parsing accepts a block as a whole or not
 * at all, and confines its paths to the expected tree.
 */
#include "client/huxservice/printer_data_block.h"

#include <winspool.h>

#include <cstring>

#include "common/opened_printer.h"
#include "common/string_helpers.h"

namespace {

using pipecodec::PipeFieldError;
using pipecodec::PipeReader;
using pipecodec::PipeWriter;

// For the tree "DsDriver", the paths "DsDriver" and "DsDriver\A" pass, while "DsDriverX" and
// "DsDriver\" with nothing after the backslash do not.
bool isWithinTree(const std::u16string& path, const std::u16string& tree) {
  if (path.size() < tree.size() || compareNoCase(path.substr(0, tree.size()).c_str(), tree.c_str()) != 0) return false;
  return path.size() == tree.size() || (path[tree.size()] == u'\\' && path.size() > tree.size() + 1);
}

bool isKeyOfBlock(const std::u16string& path, const std::u16string& tree) {
  if (!tree.empty()) return isWithinTree(path, tree);
  return isWithinTree(path, kPrinterDriverDataTree) || isWithinTree(path, kDsDriverTree);
}

size_t textBytes(const std::u16string& text) { return (text.size() + 1) * sizeof(char16_t); }

std::vector<std::u16string> subKeyNames(HANDLE printer, const std::u16string& keyPath, DWORD needed) {
  std::vector<std::u16string> names;
  if (needed <= 4) return names;  // the two NULs of an empty list
  // needed counts bytes. The extra character stays NUL, so the find below meets an end even if the
  // list lacks one. The names A and B arrive as A, NUL, B, NUL, NUL: the loop takes them at 0 and
  // 2 and stops at 4.
  std::u16string list(needed / sizeof(char16_t) + 1, u'\0');
  if (EnumPrinterKeyW(printer, keyPath.c_str(), list.data(), needed, &needed) != ERROR_SUCCESS) return names;
  for (size_t at = 0; at < list.size() && list[at] != u'\0';) {
    const size_t end = list.find(u'\0', at);
    names.push_back(list.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

std::vector<PrinterDataValue> valuesOfKey(HANDLE printer, const std::u16string& keyPath) {
  std::vector<PrinterDataValue> values;
  DWORD needed = 0, count = 0;
  // A key without values needs no buffer and so does not report ERROR_MORE_DATA; it comes back
  // empty, as does a key that cannot be read.
  if (EnumPrinterDataExW(printer, keyPath.c_str(), nullptr, 0, &needed, &count) != ERROR_MORE_DATA) return values;
  std::vector<BYTE> buffer(needed);
  if (EnumPrinterDataExW(printer, keyPath.c_str(), buffer.data(), needed, &needed, &count) != ERROR_SUCCESS)
    return values;
  for (DWORD i = 0; i < count; ++i) {
    PRINTER_ENUM_VALUESW entry;
    std::memcpy(&entry, buffer.data() + i * sizeof entry, sizeof entry);
    // The entry's pointers lead into buffer, so name and data are copied out before it goes.
    values.push_back({spoolerText(entry.pValueName), entry.dwType,
                      std::vector<BYTE>(entry.pData, entry.pData + entry.cbData)});
  }
  return values;
}

}  // namespace

std::optional<std::u16string> readBlobText(PipeReader& reader, size_t maxBytes) {
  const uint32_t bytes = reader.u32();
  // The length counts the closing NUL: "AB" is stored as 6 bytes and an empty text as 2, so 0 and
  // odd lengths are malformed. A missing length field throws PipeFieldError, which callers must
  // catch.
  if (bytes == 0 || bytes % 2 != 0 || bytes > maxBytes || bytes > reader.remaining()) return std::nullopt;
  std::u16string text(bytes / 2, u'\0');
  std::memcpy(text.data(), reader.position(), bytes);
  reader.skip(bytes);
  if (text.back() != u'\0') return std::nullopt;
  text.pop_back();
  return text;
}

std::optional<PrinterDataTree> parsePrinterDataBlock(const BYTE* block, size_t length, const std::u16string& tree) {
  PrinterDataTree keys;
  try {
    PipeReader reader(block, length);
    while (reader.remaining() > 0) {
      PrinterDataKey key;
      const auto path = readBlobText(reader, kMaxDataKeyNameBytes);
      if (!path || !isKeyOfBlock(*path, tree)) return std::nullopt;
      key.path = *path;
      // The count is not used to reserve memory. A value takes at least 14 bytes, so an inflated
      // count soon runs out of input and the block is refused.
      for (uint32_t count = reader.u32(); count > 0; --count) {
        PrinterDataValue value;
        const auto name = readBlobText(reader, reader.remaining());
        if (!name) return std::nullopt;
        value.name = *name;
        value.type = reader.u32();
        const uint32_t size = reader.u32();
        if (size > reader.remaining()) return std::nullopt;
        value.data.assign(reader.position(), reader.position() + size);
        reader.skip(size);
        key.values.push_back(std::move(value));
      }
      keys.push_back(std::move(key));
    }
  } catch (const PipeFieldError&) {
    return std::nullopt;
  }
  return keys;
}

// Must stay in step with encodePrinterDataBlock. The key "DsDriver" with one value "A" of 4 data
// bytes gives 4 + 18 + 4 for the key and 4 + 4 + 4 + 4 + 4 for the value, 46 in all.
size_t printerDataBlockSize(const PrinterDataTree& keys) {
  size_t size = 0;
  for (const auto& key : keys) {
    size += 4 + textBytes(key.path) + 4;
    for (const auto& value : key.values) size += 4 + textBytes(value.name) + 4 + 4 + value.data.size();
  }
  return size;
}

std::vector<BYTE> encodePrinterDataBlock(const PrinterDataTree& keys) {
  PipeWriter writer;
  for (const auto& key : keys) {
    writer.wide(key.path).u32(static_cast<uint32_t>(key.values.size()));
    for (const auto& value : key.values) {
      writer.wide(value.name).u32(value.type).u32(static_cast<uint32_t>(value.data.size()));
      writer.bytes(value.data.data(), value.data.size());
    }
  }
  return writer.take();
}

void collectPrinterDataKeys(HANDLE printer, const std::u16string& keyPath, std::vector<std::u16string>& keys) {
  DWORD needed = 0;
  // Even a key without subkeys needs room for its empty list, so an existing key answers
  // ERROR_MORE_DATA; another result ends this branch without adding the path.
  if (EnumPrinterKeyW(printer, keyPath.c_str(), nullptr, 0, &needed) != ERROR_MORE_DATA) return;
  keys.push_back(keyPath);
  for (const auto& name : subKeyNames(printer, keyPath, needed))
    collectPrinterDataKeys(printer, keyPath + u"\\" + name, keys);
}

PrinterDataTree readPrinterDataTree(HANDLE printer, const std::u16string& tree, bool keepEmptyKeys) {
  std::vector<std::u16string> paths;
  collectPrinterDataKeys(printer, tree, paths);
  PrinterDataTree keys;
  for (const auto& path : paths) {
    if (textBytes(path) > kMaxDataKeyNameBytes) continue;  // no block could carry it
    auto values = valuesOfKey(printer, path);
    // Subkeys of a dropped key are still kept if they have values, because the paths were
    // collected beforehand.
    if (values.empty() && !keepEmptyKeys) continue;
    keys.push_back({path, std::move(values)});
  }
  return keys;
}

bool writePrinterDataTree(const std::u16string& printerName, const PrinterDataTree& keys) {
  OpenedPrinter printer(printerName, PRINTER_ALL_ACCESS);
  if (!printer) return false;
  for (const auto& key : keys) {
    for (const auto& value : key.values) {
      auto data = value.data;  // SetPrinterDataExW takes a non-const buffer
      // The spooler creates a missing key when a value is set in it, so the keys need no step of
      // their own.
      SetPrinterDataExW(printer.get(), key.path.c_str(), value.name.c_str(), value.type, data.data(),
                        static_cast<DWORD>(data.size()));
    }
  }
  return true;
}

// The block is parsed to its end before the printer is opened, so a malformed one changes nothing.
// Unlike replaceTree, this deletes nothing first: values that the block does not name stay.
bool writePrinterDataBlock(const std::u16string& printerName, const BYTE* block, DWORD length) {
  const auto keys = parsePrinterDataBlock(block, length, u"");
  return keys && writePrinterDataTree(printerName, *keys);
}
