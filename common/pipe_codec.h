// The field forms of the service command pipe and of the messages the port
// monitors hand over on it. Numbers are little-endian; a wide text (W) is a
// u32 byte length that counts its NUL (2 x characters + 2) followed by the
// UTF-16LE text and its NUL; a narrow text (S) is a u32 byte length that
// counts its NUL (bytes + 1) followed by the bytes and a zero byte.
//
// The reader never reads past the message: a field that runs past its end
// throws PipeFieldError, and a text is taken within its stated length.
#pragma once

#include <windows.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace pipecodec {

using Bytes = std::vector<uint8_t>;

struct PipeFieldError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class PipeWriter {
 public:
  PipeWriter& u8(uint8_t value);
  PipeWriter& u16(uint16_t value);
  PipeWriter& u32(uint32_t value);
  PipeWriter& i32(int32_t value) { return u32(static_cast<uint32_t>(value)); }
  PipeWriter& u64(uint64_t value);
  PipeWriter& i64(int64_t value) { return u64(static_cast<uint64_t>(value)); }
  PipeWriter& wide(const std::u16string& text);
  PipeWriter& narrow(const std::string& text);
  PipeWriter& bytes(const void* data, size_t size);

  const Bytes& data() const { return data_; }
  Bytes take() { return std::move(data_); }

 private:
  Bytes data_;
};

class PipeReader {
 public:
  PipeReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  explicit PipeReader(const Bytes& bytes) : PipeReader(bytes.data(), bytes.size()) {}

  uint8_t u8();
  uint16_t u16();
  uint32_t u32();
  int32_t i32() { return static_cast<int32_t>(u32()); }
  uint64_t u64();
  int64_t i64() { return static_cast<int64_t>(u64()); }
  // The text up to its first NUL within the stated length.
  std::u16string wide();
  std::string narrow();

  const uint8_t* position() const { return data_ + offset_; }
  size_t remaining() const { return size_ - offset_; }
  void skip(size_t count);

 private:
  const uint8_t* take(size_t count);

  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

}  // namespace pipecodec
