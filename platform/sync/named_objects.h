// Named events and mutexes: one small file per name under
// sharedStateFolder("objects"), mapped by every process that opens the name.
//
// Each opener holds a shared lock on the file; the last one to close (or a
// later opener that finds no holder, after a crash) removes or renews it, so
// a name lives exactly as long as some handle to it, as on Windows. Opens
// and closes are serialised by a lock on a guard file.
#pragma once

#include "shared_state.h"

#include <filesystem>
#include <memory>
#include <string_view>

namespace platform::sync {

class SharedMapping {
 public:
  ~SharedMapping();
  SharedMapping(const SharedMapping&) = delete;
  SharedMapping& operator=(const SharedMapping&) = delete;

  SharedState* state() const { return state_; }

  // Opens the object of a name, creating it with the given state when
  // `create` and absent. Null with the last error on failure
  // (ERROR_FILE_NOT_FOUND without `create`, ERROR_INVALID_HANDLE for a name
  // that belongs to an object of another kind). *existed tells whether the
  // name was open already.
  static std::unique_ptr<SharedMapping> open(std::u16string_view name, ObjectKind kind, bool create,
                                             bool manualReset, bool signalled, bool* existed);

 private:
  SharedMapping(int fd, SharedState* state, std::filesystem::path path)
      : fd_(fd), state_(state), path_(std::move(path)) {}

  int fd_;
  SharedState* state_;
  std::filesystem::path path_;
};

}  // namespace platform::sync
