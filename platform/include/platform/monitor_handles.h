// The handles a port monitor gives the spooler (monitor, port and Xcv
// handles): numbers that stand for objects of the monitor, never pointers,
// so that a stale or forged handle is ERROR_INVALID_HANDLE, not a crash.
#pragma once

#include <errhandlingapi.h>
#include <winerror.h>
#include <wintypes.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace platform {

template <typename T>
class MonitorHandles {
 public:
  HANDLE add(std::shared_ptr<T> object) {
    std::lock_guard lock(mutex_);
    const uintptr_t number = next_++;
    objects_.emplace(number, std::move(object));
    return reinterpret_cast<HANDLE>(number);
  }

  // The object behind a handle; null with ERROR_INVALID_HANDLE when none.
  std::shared_ptr<T> find(HANDLE handle) const {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(reinterpret_cast<uintptr_t>(handle));
    if (it == objects_.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    return it->second;
  }

  // Takes the handle away and hands back its object (null as find does).
  std::shared_ptr<T> remove(HANDLE handle) {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(reinterpret_cast<uintptr_t>(handle));
    if (it == objects_.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    auto object = std::move(it->second);
    objects_.erase(it);
    return object;
  }

  // Drops every handle whose object matches, for a monitor shutting down.
  template <typename Predicate>
  void removeIf(Predicate matches) {
    std::lock_guard lock(mutex_);
    std::erase_if(objects_, [&](const auto& entry) { return matches(*entry.second); });
  }

 private:
  mutable std::mutex mutex_;
  uintptr_t next_ = 0x100;
  std::map<uintptr_t, std::shared_ptr<T>> objects_;
};

}  // namespace platform
