// Kernel objects and the process's handle table. A HANDLE is an index into the
// table, never a pointer, so a stale or forged handle is an error
// (ERROR_INVALID_HANDLE), not a crash.
#pragma once

#include <wintypes.h>

#include <atomic>
#include <memory>

namespace platform {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;

 protected:
  // Called when the object's last handle is closed. Calls still running on
  // the object keep it alive; an object whose calls block (a pipe waiting
  // for a client) ends them here, as closing the last handle does on
  // Windows.
  virtual void lastHandleClosed() {}

 private:
  friend HANDLE insertHandle(std::shared_ptr<KernelObject> object);
  friend bool removeHandle(HANDLE handle);
  std::atomic<unsigned> handleCount_{0};
};

// Adds the object to the table and returns its new handle.
HANDLE insertHandle(std::shared_ptr<KernelObject> object);

// The object behind a handle, or null with ERROR_INVALID_HANDLE set.
std::shared_ptr<KernelObject> lookupHandle(HANDLE handle);

template <typename T>
std::shared_ptr<T> lookupHandleAs(HANDLE handle);

// Removes the handle; the object lives on while other handles or users hold
// it. False with ERROR_INVALID_HANDLE for an unknown handle.
bool removeHandle(HANDLE handle);

}  // namespace platform

#include <platform/handles_impl.h>
