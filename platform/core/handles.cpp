#include <handleapi.h>
#include <platform/handles.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace platform {
namespace {

// Handle values are multiples of four starting at 4, as on Windows, so that
// null, INVALID_HANDLE_VALUE and the pseudo-handles are never valid entries.
// The table is split into shards, each with its own lock and its own run of
// values; a thread makes its handles in a shard of its own choosing, so
// threads that open and close handles at once seldom touch the same shard.
class HandleTable {
 public:
  HANDLE insert(std::shared_ptr<KernelObject> object) {
    const size_t index = threadShard();
    Shard& shard = shards_[index];
    std::unique_lock lock(shard.mutex);
    const uintptr_t value = 4 * (1 + index + kShards * shard.made++);
    shard.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
  }

  std::shared_ptr<KernelObject> lookup(HANDLE handle) {
    const auto value = reinterpret_cast<uintptr_t>(handle);
    Shard& shard = shardOf(value);
    std::shared_lock lock(shard.mutex);
    auto it = shard.objects.find(value);
    return it == shard.objects.end() ? nullptr : it->second;
  }

  std::shared_ptr<KernelObject> remove(HANDLE handle) {
    const auto value = reinterpret_cast<uintptr_t>(handle);
    Shard& shard = shardOf(value);
    std::unique_lock lock(shard.mutex);
    auto it = shard.objects.find(value);
    if (it == shard.objects.end()) return nullptr;
    auto object = std::move(it->second);
    shard.objects.erase(it);
    return object;
  }

 private:
  static constexpr size_t kShards = 16;
  // Each on its own cache line, so that shards do not share one either.
  struct alignas(64) Shard {
    std::shared_mutex mutex;
    uintptr_t made = 0;
    std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;
  };

  size_t threadShard() {
    thread_local const size_t mine = nextShard_.fetch_add(1) % kShards;
    return mine;
  }
  // Values below 4 are in no shard; they find none.
  Shard& shardOf(uintptr_t value) { return shards_[(value / 4 + kShards - 1) % kShards]; }

  std::atomic<size_t> nextShard_{0};
  Shard shards_[kShards];
};

HandleTable& table() {
  static auto* instance = new HandleTable;  // outlives static destructors
  return *instance;
}

bool isCurrentProcessPseudoHandle(HANDLE h) { return h == reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); }

}  // namespace

HANDLE insertHandle(std::shared_ptr<KernelObject> object) {
  object->handleCount_.fetch_add(1);
  return table().insert(std::move(object));
}

std::shared_ptr<KernelObject> lookupHandle(HANDLE handle) {
  auto object = table().lookup(handle);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

bool removeHandle(HANDLE handle) {
  // The object is destroyed outside the table's lock: its destructor may
  // close other handles.
  auto object = table().remove(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (object->handleCount_.fetch_sub(1) == 1) object->lastHandleClosed();
  return true;
}

}  // namespace platform

BOOL CloseHandle(HANDLE handle) { return platform::removeHandle(handle) ? TRUE : FALSE; }

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target, DWORD /*access*/,
                     BOOL /*inherit*/, DWORD options) {
  if (!platform::isCurrentProcessPseudoHandle(sourceProcess) || !platform::isCurrentProcessPseudoHandle(targetProcess)) {
    // Handles cross process boundaries only through the facilities that
    // share objects by name.
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  auto object = platform::lookupHandle(source);
  if (!object || !target) {
    if (object) SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *target = platform::insertHandle(object);
  if (options & DUPLICATE_CLOSE_SOURCE) platform::removeHandle(source);
  return TRUE;
}
