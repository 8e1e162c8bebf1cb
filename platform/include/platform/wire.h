// Little-endian encoding of the stand-in's own messages between processes
// (spooler, service control, ...). Readers never read past the bytes given:
// a short or malformed message throws WireError, which servers turn into an
// error reply.
#pragma once

#include <wintypes.h>

#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using Bytes = std::vector<uint8_t>;

struct WireError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class WireWriter {
 public:
  WireWriter& u8(uint8_t v) {
    bytes_.push_back(v);
    return *this;
  }
  WireWriter& u16(uint16_t v) { return raw(&v, 2); }
  WireWriter& u32(uint32_t v) { return raw(&v, 4); }
  WireWriter& u64(uint64_t v) { return raw(&v, 8); }
  WireWriter& i32(int32_t v) { return raw(&v, 4); }
  // A byte string: u32 length, then the bytes.
  WireWriter& blob(const void* data, size_t size) {
    u32(static_cast<uint32_t>(size));
    return raw(data, size);
  }
  WireWriter& blob(const Bytes& data) { return blob(data.data(), data.size()); }
  // A UTF-16 text: u32 unit count, then the units. Null and empty differ
  // where callers need it: see optionalText.
  WireWriter& text(std::u16string_view s) {
    u32(static_cast<uint32_t>(s.size()));
    return raw(s.data(), s.size() * 2);
  }
  // A text that may be absent (a null LPCWSTR): u8 present flag, then text.
  WireWriter& optionalText(const WCHAR* s) {
    u8(s != nullptr);
    if (s) text(std::u16string_view(s));
    return *this;
  }
  WireWriter& raw(const void* data, size_t size) {
    if (size == 0) return *this;
    const size_t at = bytes_.size();
    bytes_.resize(at + size);
    std::memcpy(bytes_.data() + at, data, size);
    return *this;
  }

  const Bytes& bytes() const { return bytes_; }
  Bytes take() { return std::move(bytes_); }

 private:
  Bytes bytes_;
};

class WireReader {
 public:
  WireReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  explicit WireReader(const Bytes& bytes) : WireReader(bytes.data(), bytes.size()) {}

  uint8_t u8() { return scalar<uint8_t>(); }
  uint16_t u16() { return scalar<uint16_t>(); }
  uint32_t u32() { return scalar<uint32_t>(); }
  uint64_t u64() { return scalar<uint64_t>(); }
  int32_t i32() { return scalar<int32_t>(); }
  Bytes blob() {
    const std::span<const uint8_t> view = blobView();
    return Bytes(view.begin(), view.end());
  }
  // The byte string where it stands in the message, valid while the
  // message is: for data that is only passed on.
  std::span<const uint8_t> blobView() {
    const uint32_t n = u32();
    return {take(n), n};
  }
  std::u16string text() {
    const uint32_t units = u32();
    if (units > remaining() / 2) throw WireError("text past the end of the message");
    std::u16string s(units, u'\0');
    std::memcpy(s.data(), take(units * 2ull), units * 2ull);
    return s;
  }
  // Present flag and text; absent gives false and leaves *out untouched.
  bool optionalText(std::u16string* out) {
    if (!u8()) return false;
    *out = text();
    return true;
  }
  const uint8_t* take(size_t n) {
    if (n > remaining()) throw WireError("read past the end of the message");
    const uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }
  size_t remaining() const { return size_ - pos_; }
  bool atEnd() const { return pos_ == size_; }

 private:
  template <typename T>
  T scalar() {
    T v;
    std::memcpy(&v, take(sizeof v), sizeof v);
    return v;
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace platform
