// The spooler's open handles. A handle belongs to the process that opened
// it, whichever of its connections (one per thread) it arrives on, and is
// closed when that process's last connection goes.
#pragma once

#include <platform/ipc.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform::spooler {

struct OpenObject {
  enum class Kind { kServer, kPrinter, kXcvMonitor, kXcvPort, kChangeNotification };
  Kind kind = Kind::kPrinter;
  std::u16string name;  // printer, monitor or port name
  ACCESS_MASK access = 0;
  PeerCredentials owner;
  std::shared_ptr<void> state;  // what an area keeps with the handle (a job being written, ...)
  Bytes devMode;                // the DEVMODEW the handle was opened with, for its jobs
};

class OpenHandles {
 public:
  // The handles of the caller's process; ties the connection to it.
  static OpenHandles& of(IpcConnection& connection);

  uint32_t add(OpenObject object);
  std::shared_ptr<OpenObject> find(uint32_t id);
  bool remove(uint32_t id);

 private:
  std::mutex mutex_;
  uint32_t next_ = 0;
  std::map<uint32_t, std::shared_ptr<OpenObject>> objects_;
};

}  // namespace platform::spooler
