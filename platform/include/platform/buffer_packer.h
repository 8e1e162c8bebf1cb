// Lays out the results of a level call (GetPrinterW, EnumPortsW, ...) in the
// caller's buffer as Windows does: the fixed structures first, then the texts
// and other variable data, pointers in the structures pointing at them. The same code measures and writes, so the
// size reported with ERROR_INSUFFICIENT_BUFFER is exactly what a second call
// needs.
#pragma once

#include <wintypes.h>

#include <string>
#include <string_view>

namespace platform {

class BufferPacker {
 public:
  // fixedSize: the bytes of the structures at the start of the buffer.
  // With a null buffer or one too small, nothing is written and every add
  // returns null; needed() still grows.
  BufferPacker(BYTE* buffer, DWORD size, size_t fixedSize);

  // The structure area, or null when the buffer is too small for all of it.
  BYTE* fixedArea() const { return fits_ ? buffer_ : nullptr; }

  // Copies a NUL-terminated text into the variable area.
  WCHAR* addText(std::u16string_view text);
  // A text that may be absent: null in, null out (and no room used).
  WCHAR* addOptionalText(const std::u16string* text) { return text ? addText(*text) : nullptr; }
  // Copies bytes, aligned to `alignment`, into the variable area.
  BYTE* addBytes(const void* data, size_t size, size_t alignment = 8);

  // The bytes the whole result needs.
  DWORD needed() const { return static_cast<DWORD>(fixed_ + variable_); }
  // Whether everything added so far fits in the caller's buffer.
  bool fits() const { return fits_; }

  // Finishes a level call: TRUE when everything fit; else FALSE with
  // ERROR_INSUFFICIENT_BUFFER. *neededOut gets the size in both cases.
  BOOL finish(DWORD* neededOut) const;

 private:
  BYTE* reserve(size_t size, size_t alignment);

  BYTE* buffer_;
  size_t size_;
  size_t fixed_;
  size_t variable_ = 0;
  bool fits_;
};

}  // namespace platform
