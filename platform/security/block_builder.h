// One heap block holding a structure followed by its strings and SIDs, so
// that a single free releases everything, as LsaFreeMemory,
// NetApiBufferFree and WTSFreeMemory expect.
#pragma once

#include <platform/sid.h>

#include <wintypes.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace platform {

class BlockBuilder {
 public:
  explicit BlockBuilder(size_t headerSize) : headerSize_(headerSize) {}

  size_t addText(const std::u16string& text) {
    return add(text.c_str(), (text.size() + 1) * sizeof(char16_t));
  }
  size_t addSid(const Sid& sid) {
    auto bytes = sid.binary();
    return add(bytes.data(), bytes.size());
  }
  // The block, with the header left zeroed for the caller to fill.
  BYTE* finish() {
    auto* block = static_cast<BYTE*>(std::calloc(1, headerSize_ + tail_.size()));
    if (block) std::memcpy(block + headerSize_, tail_.data(), tail_.size());
    return block;
  }
  size_t offset(size_t tailOffset) const { return headerSize_ + tailOffset; }

 private:
  size_t add(const void* data, size_t size) {
    while (tail_.size() % 8) tail_.push_back(0);
    size_t at = tail_.size();
    tail_.insert(tail_.end(), static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + size);
    return at;
  }
  size_t headerSize_;
  std::vector<BYTE> tail_;
};

}  // namespace platform
