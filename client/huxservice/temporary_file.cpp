/*
 * Ties a file on disk to the life of one owning object, and moves whole buffers to and from files
 * in a single call each. The file exists from the moment its name is chosen, so a held path names
 * a real file until the destructor deletes it. Failures come back as false or nullopt, without a
 * reason.
 */
#include "client/huxservice/temporary_file.h"

#include <utility>

#include "common/file_helpers.h"
#include "common/scoped_handle.h"

namespace {

constexpr char16_t kPrefix[] = u"Vmr";
constexpr uint64_t kMaxFileBytes = 0xffffffffu;  // one ReadFile or WriteFile

}  // namespace

std::optional<TemporaryFile> TemporaryFile::create() {
  WCHAR folder[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH) return std::nullopt;
  WCHAR path[MAX_PATH] = {};
  // The unique number 0 makes Windows pick a free name and create the file under it, which
  // reserves the name.
  if (GetTempFileNameW(folder, kPrefix, 0, path) == 0) return std::nullopt;
  return TemporaryFile(path);
}

std::optional<TemporaryFile> TemporaryFile::holding(const BYTE* bytes, size_t size) {
  auto file = create();
  // When the write fails, returning destroys `file`, and that deletes what was written so far.
  if (!file || !writeWholeFile(file->path(), bytes, size)) return std::nullopt;
  return file;
}

TemporaryFile::~TemporaryFile() {
  if (!path_.empty()) deleteFileIfExists(path_);
}

// The source's path must end up empty: its destructor would otherwise delete the file that the new
// owner still uses.
TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}

std::optional<std::vector<BYTE>> TemporaryFile::read() const { return readWholeFile(path_); }

bool writeWholeFile(const std::u16string& path, const BYTE* bytes, size_t size) {
  ScopedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid() || size > kMaxFileBytes) return false;
  // CREATE_ALWAYS has already left an empty file, so `bytes` may be null here.
  if (size == 0) return true;
  DWORD written = 0;
  return WriteFile(file.get(), bytes, static_cast<DWORD>(size), &written, nullptr) && written == size;
}

std::optional<std::vector<BYTE>> readWholeFile(const std::u16string& path) {
  ScopedHandle file(
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  if (!file.valid() || !GetFileSizeEx(file.get(), &size) || static_cast<uint64_t>(size.QuadPart) > kMaxFileBytes) return std::nullopt;
  std::vector<BYTE> bytes(static_cast<size_t>(size.QuadPart));
  DWORD read = 0;
  if (!bytes.empty() && !ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr))
    return std::nullopt;
  // A short read counts as failure. An empty file skips ReadFile, so 0 equals 0 and an empty
  // vector is returned.
  if (read != bytes.size()) return std::nullopt;
  return bytes;
}
