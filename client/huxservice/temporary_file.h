// A new file in the Windows temporary folder (GetTempFileNameW with the
// product's prefix "Vmr"), deleted when its owner goes: the configuration
// files and saved hives that live only during one call.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

class TemporaryFile {
 public:
  // Creates the (empty) file; nothing when the folder or the name fails.
  static std::optional<TemporaryFile> create();
  // A new file holding the bytes; nothing when it cannot be written whole.
  static std::optional<TemporaryFile> holding(const BYTE* bytes, size_t size);

  ~TemporaryFile();
  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::u16string& path() const { return path_; }
  // The whole file; nothing when it cannot be read.
  std::optional<std::vector<BYTE>> read() const;

 private:
  explicit TemporaryFile(std::u16string path) : path_(std::move(path)) {}
  std::u16string path_;
};

// Writes the bytes to the file, replacing it; true when all were written.
bool writeWholeFile(const std::u16string& path, const BYTE* bytes, size_t size);
// The whole file; nothing when it cannot be opened or read whole.
std::optional<std::vector<BYTE>> readWholeFile(const std::u16string& path);
