// One owner for every kind of handle the system opens: a handle kind is a
// small traits class that names its close call and its invalid values, and
// ScopedGenericHandle does the rest (move-only, closed once, at the latest
// when the owner goes).
//
// The contract of every owner:
// - Closing in reset() or the destructor keeps the caller's last error, so
//   that GetLastError still describes the call that failed before.
// - close() is for handles whose close matters (a written file whose data the
//   close flushes): it returns whether the close succeeded and leaves the
//   close's own last error.
// - release() hands the handle to a new owner; dropping its result would leak
//   the handle, so it is [[nodiscard]].
#pragma once

#include <windows.h>

#include <utility>

template <typename Traits>
class ScopedGenericHandle {
 public:
  using Handle = typename Traits::Handle;

  ScopedGenericHandle() = default;
  explicit ScopedGenericHandle(Handle handle) : handle_(handle) {}
  ~ScopedGenericHandle() { reset(); }
  ScopedGenericHandle(ScopedGenericHandle&& other) noexcept : handle_(other.takeHandle()) {}
  ScopedGenericHandle& operator=(ScopedGenericHandle&& other) noexcept {
    if (this != &other) reset(other.takeHandle());
    return *this;
  }
  ScopedGenericHandle(const ScopedGenericHandle&) = delete;
  ScopedGenericHandle& operator=(const ScopedGenericHandle&) = delete;

  Handle get() const { return handle_; }
  bool valid() const { return Traits::isValid(handle_); }
  explicit operator bool() const { return valid(); }

  // For the calls that hand a handle out through a pointer; a failed open
  // leaves an invalid value there, which the owner never closes.
  Handle* receive() {
    reset();
    return &handle_;
  }
  // Gives the handle up to a caller that closes it.
  [[nodiscard]] Handle release() { return takeHandle(); }
  // Closes the handle held, if any, and holds `handle` instead; the caller's
  // last error survives the close.
  void reset(Handle handle = Traits::null()) {
    if (valid()) {
      const DWORD callersError = GetLastError();
      Traits::close(handle_);
      SetLastError(callersError);
    }
    handle_ = handle;
  }
  // Closes now; false with the close's last error when the close failed.
  // Holding nothing is success.
  [[nodiscard]] bool close() {
    if (!valid()) return true;
    return Traits::close(takeHandle());
  }

 private:
  Handle takeHandle() { return std::exchange(handle_, Traits::null()); }

  Handle handle_ = Traits::null();
};

// Kernel objects closed by CloseHandle: files, pipes, events, threads,
// processes, tokens. Calls disagree on failure (null or
// INVALID_HANDLE_VALUE), so both count as no handle.
struct KernelHandleTraits {
  using Handle = HANDLE;
  static Handle null() { return nullptr; }
  static bool isValid(Handle handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
  static bool close(Handle handle) { return CloseHandle(handle) != FALSE; }
};
using ScopedHandle = ScopedGenericHandle<KernelHandleTraits>;

// A directory search from FindFirstFileW, ended by FindClose.
struct FindHandleTraits {
  using Handle = HANDLE;
  static Handle null() { return INVALID_HANDLE_VALUE; }
  static bool isValid(Handle handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
  static bool close(Handle handle) { return FindClose(handle) != FALSE; }
};
using ScopedFindHandle = ScopedGenericHandle<FindHandleTraits>;

// An open registry key. The predefined roots (HKEY_LOCAL_MACHINE ...) are
// never handed to an owner, so every non-null key is one the owner opened.
struct RegistryKeyTraits {
  using Handle = HKEY;
  static Handle null() { return nullptr; }
  static bool isValid(Handle key) { return key != nullptr; }
  static bool close(Handle key) {
    const LSTATUS status = RegCloseKey(key);
    if (status != ERROR_SUCCESS) SetLastError(static_cast<DWORD>(status));
    return status == ERROR_SUCCESS;
  }
};
using ScopedKey = ScopedGenericHandle<RegistryKeyTraits>;

// The service manager or one service (OpenSCManagerW, OpenServiceW,
// CreateServiceW), ended by CloseServiceHandle.
struct ServiceHandleTraits {
  using Handle = SC_HANDLE;
  static Handle null() { return nullptr; }
  static bool isValid(Handle service) { return service != nullptr; }
  static bool close(Handle service) { return CloseServiceHandle(service) != FALSE; }
};
using ScopedServiceHandle = ScopedGenericHandle<ServiceHandleTraits>;
