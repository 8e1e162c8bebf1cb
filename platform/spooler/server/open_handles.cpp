/*
 * Keeps one table of numbered handles per client process, chosen by the process id of the
 * connection's peer. A caller gets the table from its connection first; an id has meaning only
 * within that table.
 */
#include "open_handles.h"

namespace platform::spooler {

OpenHandles& OpenHandles::of(IpcConnection& connection) {
  // Every connection of one process shares that process's handles; they
  // live while any of its connections does.
  static std::mutex registryMutex;
  static std::map<pid_t, std::weak_ptr<OpenHandles>> byProcess;
  if (!connection.session) {
    std::lock_guard lock(registryMutex);
    auto& slot = byProcess[connection.peer.pid];
    auto handles = slot.lock();
    if (!handles) {
      handles = std::make_shared<OpenHandles>();
      // The map holds only a weak reference; the connections' sessions own the table.
      slot = handles;
    }
    connection.session = handles;
  }
  return *std::static_pointer_cast<OpenHandles>(connection.session);
}

uint32_t OpenHandles::add(OpenObject object) {
  std::lock_guard lock(mutex_);
  const uint32_t id = ++next_;
  objects_[id] = std::make_shared<OpenObject>(std::move(object));
  return id;
}

// The caller shares ownership, so the object survives a concurrent remove.
std::shared_ptr<OpenObject> OpenHandles::find(uint32_t id) {
  std::lock_guard lock(mutex_);
  auto it = objects_.find(id);
  return it == objects_.end() ? nullptr : it->second;
}

bool OpenHandles::remove(uint32_t id) {
  std::lock_guard lock(mutex_);
  return objects_.erase(id) > 0;
}

}  // namespace platform::spooler
