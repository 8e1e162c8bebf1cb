// The instances of one pipe name, shared by every process of the machine.
//
// Each name has a folder of its own under the pipes state folder (named by a
// hash of the upper-cased name, since names compare without regard to case
// and may be longer than a file name). For each instance it holds
//   ID.instance  locked by the server process while the instance lives, so a
//                dead server's instances are known as dead; the instance's
//                settings as one line of text
//   ID/sock      the instance's listening socket while it waits for a client
// and one lock file that every change and every client's claim holds, so
// that each listening instance is claimed by exactly one client: the client
// that connects removes ID/sock before it lets go of the lock.
//
// Sockets are bound and connected through /proc/self/fd/N/ID/sock, which
// keeps their addresses within sun_path whatever the machine root's length.
#pragma once

#include "unique_fd.h"

#include <wintypes.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::pipes {

struct PipeSettings {
  DWORD access = 0;  // PIPE_ACCESS_* of the server ends
  bool messageType = false;
  DWORD maxInstances = 0;
  DWORD defaultTimeout = 0;  // milliseconds; 0 is the system's default
};

struct InstanceEntry {
  std::string id;
  PipeSettings settings;
  bool listening = false;
};

// The NAME of "\\.\pipe\NAME", or nothing for another path or an empty
// name.
std::optional<std::u16string_view> pipeNameOf(std::u16string_view path);

class PipeNamespace {
 public:
  // The namespace of a name; with `create` it is made when missing, else a
  // missing one is nothing.
  static std::shared_ptr<PipeNamespace> open(std::u16string_view name, bool create);

  // Held while the namespace is looked at or changed.
  class Lock {
   public:
    explicit Lock(const PipeNamespace& ns);
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    UniqueFd fd_;
  };

  // The live instances; a dead server's files are removed on the way.
  std::vector<InstanceEntry> liveInstances(const Lock&);

  // Records a new instance; the result is the locked instance file, whose
  // closing ends the record's life.
  UniqueFd addInstance(const Lock&, const std::string& id, const PipeSettings& settings);
  void removeInstance(const Lock&, const std::string& id);

  // The instance's listening socket; invalid with errno on failure.
  UniqueFd listen(const Lock&, const std::string& id, bool messageType);
  void stopListening(const Lock&, const std::string& id);

  // Connects to a listening instance and takes it from the other clients;
  // invalid when it does not take the connection.
  UniqueFd claim(const Lock&, const InstanceEntry& instance);

  // For waiters: waits a moment for the folder to change, at most `limit`,
  // before the waiter looks again.
  void waitForChange(std::chrono::milliseconds limit);

 private:
  PipeNamespace(std::filesystem::path folder, UniqueFd dir);
  std::string socketAddress(const std::string& id) const;
  void removeFiles(const std::string& id);

  std::filesystem::path folder_;
  UniqueFd dir_;
};

// How often a waiter looks at the folder again.
inline constexpr std::chrono::milliseconds kChangePollInterval{2};

// A new instance id, unique on the machine.
std::string newInstanceId();

}  // namespace platform::pipes
