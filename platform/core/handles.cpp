#include <handleapi.h>
#include <platform/handles.h>

#include <mutex>
#include <unordered_map>

namespace platform {
namespace {

// Handle values are multiples of four starting at 4, as on Windows, so that
// null, INVALID_HANDLE_VALUE and the pseudo-handles are never valid entries.
class HandleTable {
 public:
  HANDLE insert(std::shared_ptr<KernelObject> object) {
    std::lock_guard lock(mutex_);
    next_ += 4;
    objects_.emplace(next_, std::move(object));
    return reinterpret_cast<HANDLE>(next_);
  }

  std::shared_ptr<KernelObject> lookup(HANDLE handle) {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(reinterpret_cast<uintptr_t>(handle));
    return it == objects_.end() ? nullptr : it->second;
  }

  std::shared_ptr<KernelObject> remove(HANDLE handle) {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(reinterpret_cast<uintptr_t>(handle));
    if (it == objects_.end()) return nullptr;
    auto object = std::move(it->second);
    objects_.erase(it);
    return object;
  }

 private:
  std::mutex mutex_;
  uintptr_t next_ = 0;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects_;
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
