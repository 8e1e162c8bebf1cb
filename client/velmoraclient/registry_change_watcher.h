// Lets one thread wait, with a time-out, for the values of one registry key
// to change (a value set or deleted, a value added): the tray client's
// Short ID watcher waits this way on the user's client key. Changes of
// subkeys' values are not seen. Several changes between two waits are
// reported by one wait.
#pragma once

#include <windows.h>

#include <stdexcept>
#include <string>

#include "common/scoped_handle.h"

namespace velmora::client {

// Every failure: a narrow text naming the call that failed.
class RegistryWatchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RegistryChangeWatcher {
 public:
  // Opens the key for notification and arms the watch. Throws
  // RegistryWatchError: "Error in RegOpenKeyEx", "Error in CreateEvent",
  // "Error in RegNotifyChangeKeyValue".
  RegistryChangeWatcher(HKEY hive, const std::u16string& subKey);
  ~RegistryChangeWatcher() = default;
  RegistryChangeWatcher(const RegistryChangeWatcher&) = delete;
  RegistryChangeWatcher& operator=(const RegistryChangeWatcher&) = delete;

  // True when the key changed within the time-out (the watch is then armed
  // again), false when the time ran out (it stays armed). Throws "Error in
  // WaitForSingleObject" or "Error in RegNotifyChangeKeyValue".
  bool waitForChange(DWORD timeoutMilliseconds);

 private:
  void arm();

  ScopedKey key_;
  ScopedHandle event_;
};

}  // namespace velmora::client
