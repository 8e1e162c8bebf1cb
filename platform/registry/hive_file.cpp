/*
 * Saves a key's tree to a file and puts a file's tree back under a key. Both directions pass
 * through SavedKey in memory: collect fills it from the hive and encode turns it into bytes, while
 * decode rebuilds it from bytes and write stores it in the hive. Saving therefore creates no file
 * until the whole tree has been read.
 */
#include "hive_file.h"

#include <fcntl.h>
#include <platform/wire.h>
#include <unistd.h>
#include <winerror.h>

#include <cerrno>
#include <fstream>
#include <iterator>

namespace platform::registry {
namespace {

constexpr char kMagic[4] = {'S', 'H', 'I', 'V'};
constexpr uint32_t kFormVersion = 1;
// The registry's own limit on nesting; deeper files are damaged ones.
constexpr int kMaxDepth = 512;

// The key itself carries no name; names stand beside the subkeys in their parent, so a tree can go
// back under a key of another name.
struct SavedKey {
  std::vector<NamedValue> values;
  std::vector<std::pair<std::u16string, SavedKey>> subKeys;
};

// A subkey that vanishes between its listing and its lookup fails the whole save instead of
// leaving a gap.
LSTATUS collect(Hive& hive, KeyId key, SavedKey* saved) {
  for (DWORD i = 0;; ++i) {
    NamedValue value;
    const LSTATUS rc = hive.valueAt(key, i, &value);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) return rc;
    saved->values.push_back(std::move(value));
  }
  for (DWORD i = 0;; ++i) {
    std::u16string name;
    int64_t written = 0;
    LSTATUS rc = hive.subKeyAt(key, i, &name, &written);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    KeyId child = 0;
    if (rc == ERROR_SUCCESS) rc = hive.findKey(key, {name}, &child);
    SavedKey sub;
    if (rc == ERROR_SUCCESS) rc = collect(hive, child, &sub);
    if (rc != ERROR_SUCCESS) return rc;
    saved->subKeys.emplace_back(std::move(name), std::move(sub));
  }
  return ERROR_SUCCESS;
}

// Nothing marks the end of a list, so each count goes first and decode must read in this same
// order. An empty key is two zero counts, 8 bytes.
void encode(const SavedKey& key, WireWriter& w) {
  w.u32(static_cast<uint32_t>(key.values.size()));
  for (const auto& v : key.values) w.text(v.name).u32(v.value.type).blob(v.value.data.data(), v.value.data.size());
  w.u32(static_cast<uint32_t>(key.subKeys.size()));
  for (const auto& [name, sub] : key.subKeys) {
    w.text(name);
    encode(sub, w);
  }
}

SavedKey decode(WireReader& r, int depth) {
  // The file decides how deep this recursion goes, so it is bounded here: the saved key is depth
  // 0, and depth 513 throws.
  if (depth > kMaxDepth) throw WireError("saved key nested too deep");
  SavedKey key;
  for (uint32_t n = r.u32(); n > 0; --n) {
    NamedValue v;
    v.name = r.text();
    v.value.type = r.u32();
    const Bytes data = r.blob();
    v.value.data.assign(data.begin(), data.end());
    key.values.push_back(std::move(v));
  }
  for (uint32_t n = r.u32(); n > 0; --n) {
    std::u16string name = r.text();
    // The backslash separates the components of a key path. Value names are not checked this way,
    // since the default value's name is empty.
    if (name.empty() || name.find(u'\\') != std::u16string::npos) throw WireError("not a key name");
    key.subKeys.emplace_back(std::move(name), decode(r, depth + 1));
  }
  return key;
}

// Values are set in file order, which is the order valueAt listed them in, so a restored key
// enumerates them as before.
LSTATUS write(Hive& hive, KeyId key, const SavedKey& saved) {
  for (const auto& v : saved.values)
    if (const LSTATUS rc = hive.setValue(key, v.name, v.value.type, v.value.data); rc != ERROR_SUCCESS) return rc;
  for (const auto& [name, sub] : saved.subKeys) {
    KeyId child = 0;
    bool created = false;
    if (const LSTATUS rc = hive.createKey(key, {name}, &child, &created); rc != ERROR_SUCCESS) return rc;
    if (const LSTATUS rc = write(hive, child, sub); rc != ERROR_SUCCESS) return rc;
  }
  return ERROR_SUCCESS;
}

LSTATUS errorOfErrno(int error) {
  switch (error) {
    case EEXIST: return ERROR_ALREADY_EXISTS;
    // With O_CREAT a missing file is no error, so ENOENT means that a folder of the path is
    // missing.
    case ENOENT:
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    default: return ERROR_CANTWRITE;
  }
}

}  // namespace

LSTATUS saveKeyToFile(Hive& hive, KeyId key, const std::filesystem::path& file) {
  SavedKey saved;
  if (const LSTATUS rc = collect(hive, key, &saved); rc != ERROR_SUCCESS) return rc;
  // The tree is encoded on its own first because its size stands ahead of it in the file.
  WireWriter tree;
  encode(saved, tree);
  WireWriter w;
  w.raw(kMagic, sizeof kMagic).u32(kFormVersion).u32(static_cast<uint32_t>(tree.bytes().size()));
  w.raw(tree.bytes().data(), tree.bytes().size());
  Bytes bytes = w.take();
  // Rounds up to whole pieces: 20 bytes become 512, 512 stay 512, and 513 become 1024.
  bytes.resize((bytes.size() + kHiveFilePiece - 1) / kHiveFilePiece * kHiveFilePiece, 0);

  // O_EXCL makes the check and the creation one step, so an existing file is never overwritten.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errorOfErrno(errno);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Leaves `done` short of the size, which the check after the loop turns into a failure.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // A write error may show only at close, so its result counts too. A failed save removes its
  // file, which would otherwise make a retry end in ERROR_ALREADY_EXISTS.
  const bool closed = ::close(fd) == 0;
  if (done == bytes.size() && closed) return ERROR_SUCCESS;
  ::unlink(file.c_str());
  return ERROR_CANTWRITE;
}

LSTATUS restoreKeyFromFile(Hive& hive, KeyId key, const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::filesystem::exists(file) ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
  const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  SavedKey saved;
  try {
    WireReader r(bytes);
    const uint8_t* magic = r.take(sizeof kMagic);
    if (!std::equal(magic, magic + sizeof kMagic, kMagic) || r.u32() != kFormVersion) return ERROR_BADDB;
    const uint32_t size = r.u32();
    // A reader of just the tree's bytes keeps decode out of the padding; the tree must then fill
    // that size exactly.
    WireReader tree(r.take(size), size);
    saved = decode(tree, 0);
    if (!tree.atEnd()) return ERROR_BADDB;
  } catch (const WireError&) {
    return ERROR_BADDB;
  }
  // The key's own row stays, and with it the id that open handles hold.
  if (const LSTATUS rc = hive.deleteTree(key, false); rc != ERROR_SUCCESS) return rc;
  return write(hive, key, saved);
}

}  // namespace platform::registry
