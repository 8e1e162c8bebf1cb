#include "folder_name_index.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <platform/text.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace platform {
namespace {

constexpr uint32_t kNameChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// After these the watch no longer stands for the folder at its path.
constexpr uint32_t kFolderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;
constexpr uint32_t kWatchMask = kNameChanges | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// A process looks names up in a handful of folders; past this many, the
// index starts again rather than hold watches without end.
constexpr size_t kMaxFolders = 128;

std::u16string folded(std::string_view name) { return upcase(toUtf16(name)); }

// The first name in the folder's listing that equals the component without
// regard to case.
std::optional<std::string> listedSpelling(const std::filesystem::path& folder, const std::u16string& component) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    auto name = it->path().filename().string();
    if (equalsNoCase(toUtf16(name), component)) return name;
  }
  return std::nullopt;
}

// A folder's names, each kept as the hash of its folded form with the
// number of names that fold to it: a hash takes a fraction of a name's
// room, and a spool folder has thousands. A lookup that finds its hash
// lists the folder for the spelling, which happens only when a name of
// another case is there (or two hashes meet), and the listing decides.
// A change seen twice (in the listing and in the queue) leaves a count too
// high, which costs one listing and never hides a name.
struct Folder {
  dev_t device = 0;
  ino_t inode = 0;
  std::unordered_map<size_t, uint32_t> names;

  static size_t hashOf(std::u16string_view foldedName) { return std::hash<std::u16string_view>()(foldedName); }
  bool mayHold(const std::u16string& component) const { return names.count(hashOf(upcase(component))) != 0; }
  void add(const std::string& name) { ++names[hashOf(folded(name))]; }
  void remove(const std::string& name) {
    const auto it = names.find(hashOf(folded(name)));
    if (it != names.end() && --it->second == 0) names.erase(it);
  }
};

class NameIndex {
 public:
  std::optional<std::string> spelling(const std::filesystem::path& folder, const std::u16string& component) {
    std::lock_guard lock(mutex_);
    if (!ready()) return listedSpelling(folder, component);
    applyQueuedChanges();
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
    const Folder* indexed = folderAt(folder.string(), status);
    if (indexed && !indexed->mayHold(component)) return std::nullopt;
    return listedSpelling(folder, component);
  }

 private:
  // The inotify instance of this process. A child made by fork shares its
  // parent's queue, where either would take the other's changes, so it
  // starts an index of its own.
  bool ready() {
    if (fd_ >= 0 && owner_ == ::getpid()) return true;
    if (fd_ >= 0) ::close(fd_);
    byWatch_.clear();
    byPath_.clear();
    owner_ = ::getpid();
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    return fd_ >= 0;
  }

  void applyQueuedChanges() {
    char* buffer = events_;
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof events_);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno != EAGAIN) forgetAll();
      if (got <= 0) return;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        apply(*event);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  void apply(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) return forgetAll();
    const auto it = byWatch_.find(event.wd);
    if (it == byWatch_.end()) return;
    if (event.mask & kFolderGone) return forget(event.wd);
    if (event.len == 0) return;
    const std::string name(event.name, ::strnlen(event.name, event.len));
    if (event.mask & (IN_CREATE | IN_MOVED_TO)) it->second.add(name);
    if (event.mask & (IN_DELETE | IN_MOVED_FROM)) it->second.remove(name);
  }

  // The folder's index, made when the path has none or names another
  // folder now; null when the folder cannot be watched.
  const Folder* folderAt(const std::string& path, const struct stat& status) {
    if (const auto known = byPath_.find(path); known != byPath_.end()) {
      const Folder& folder = byWatch_.at(known->second);
      if (folder.device == status.st_dev && folder.inode == status.st_ino) return &folder;
      forget(known->second);
    }
    if (byPath_.size() >= kMaxFolders) forgetAll();
    // Watched before it is listed: a change during the listing is both
    // seen in it and queued, and applying it again changes nothing.
    const int watch = ::inotify_add_watch(fd_, path.c_str(), kWatchMask);
    if (watch < 0) return nullptr;
    auto [entry, fresh] = byWatch_.try_emplace(watch);
    if (fresh && !list(path, entry->second)) {
      forget(watch);
      return nullptr;
    }
    byPath_[path] = watch;
    return &entry->second;
  }

  static bool list(const std::string& path, Folder& folder) {
    DIR* listing = ::opendir(path.c_str());
    if (!listing) return false;
    struct stat status {};
    const bool ok = ::fstat(::dirfd(listing), &status) == 0;
    folder.device = status.st_dev;
    folder.inode = status.st_ino;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") folder.add(std::string(name));
    }
    ::closedir(listing);
    return ok;
  }

  void forget(int watch) {
    ::inotify_rm_watch(fd_, watch);
    byWatch_.erase(watch);
    std::erase_if(byPath_, [watch](const auto& entry) { return entry.second == watch; });
  }

  void forgetAll() {
    for (const auto& [watch, folder] : byWatch_) ::inotify_rm_watch(fd_, watch);
    byWatch_.clear();
    byPath_.clear();
  }

  std::mutex mutex_;
  // Not on the stack: lookups also run on the small stacks of crash
  // handlers.
  alignas(inotify_event) char events_[16 * 1024];
  int fd_ = -1;
  pid_t owner_ = 0;
  std::unordered_map<int, Folder> byWatch_;
  std::unordered_map<std::string, int> byPath_;
};

}  // namespace

std::optional<std::string> indexedSpelling(const std::filesystem::path& folder, const std::u16string& component) {
  // Made once and kept for the process: file calls run until its last moment.
  static auto* index = new NameIndex;
  return index->spelling(folder, component);
}

}  // namespace platform
