#include <errhandlingapi.h>
#include <platform/buffer_packer.h>
#include <winerror.h>

#include <cstring>

namespace platform {

// Nothing to write fits any buffer, a null one too: an enumeration of no
// entries succeeds with 0 bytes needed, as on Windows, rather than asking
// for a buffer of 0 bytes for ever.
BufferPacker::BufferPacker(BYTE* buffer, DWORD size, size_t fixedSize)
    : buffer_(buffer), size_(size), fixed_(fixedSize), fits_(fixedSize <= size && (buffer != nullptr || fixedSize == 0)) {}

BYTE* BufferPacker::reserve(size_t size, size_t alignment) {
  // Offsets are counted from the start of the buffer, so the size measured
  // without a buffer is exactly the size that a second call needs (buffers
  // from the allocator are aligned for any structure).
  size_t offset = fixed_ + variable_;
  offset = (offset + alignment - 1) / alignment * alignment;
  variable_ = offset + size - fixed_;
  if (fits_ && (!buffer_ || offset + size > size_)) fits_ = false;
  return fits_ ? buffer_ + offset : nullptr;
}

WCHAR* BufferPacker::addText(std::u16string_view text) {
  const size_t bytes = (text.size() + 1) * sizeof(WCHAR);
  BYTE* p = reserve(bytes, alignof(WCHAR));
  if (!p) return nullptr;
  std::memcpy(p, text.data(), text.size() * sizeof(WCHAR));
  std::memset(p + text.size() * sizeof(WCHAR), 0, sizeof(WCHAR));
  return reinterpret_cast<WCHAR*>(p);
}

BYTE* BufferPacker::addBytes(const void* data, size_t size, size_t alignment) {
  BYTE* p = reserve(size, alignment);
  if (p && size) std::memcpy(p, data, size);
  return p;
}

BOOL BufferPacker::finish(DWORD* neededOut) const {
  if (neededOut) *neededOut = needed();
  if (!fits_) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace platform
