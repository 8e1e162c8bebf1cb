/*
 * Watches one registry key through a manual-reset event that the system signals on a change.
 * Construction opens the key, creates the event and arms the watch in that order, and a successful
 * wait arms it again.
 */
#include "registry_change_watcher.h"

namespace velmora::client {
namespace {

// Values of the key itself: their contents and their names.
constexpr DWORD kFilter = REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_NAME;

}  // namespace

RegistryChangeWatcher::RegistryChangeWatcher(HKEY hive, const std::u16string& subKey) {
  if (RegOpenKeyExW(hive, subKey.c_str(), 0, KEY_NOTIFY, key_.receive()) != ERROR_SUCCESS)
    throw RegistryWatchError("Error in RegOpenKeyEx");
  event_ = ScopedHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event_.valid()) throw RegistryWatchError("Error in CreateEvent");
  arm();
}

void RegistryChangeWatcher::arm() {
  // One registration reports one change only. FALSE leaves subkeys out; TRUE makes the call return
  // at once and signal the event later.
  if (RegNotifyChangeKeyValue(key_.get(), FALSE, kFilter, event_.get(), TRUE) != ERROR_SUCCESS)
    throw RegistryWatchError("Error in RegNotifyChangeKeyValue");
}

bool RegistryChangeWatcher::waitForChange(DWORD timeoutMilliseconds) {
  const DWORD result = WaitForSingleObject(event_.get(), timeoutMilliseconds);
  if (result == WAIT_TIMEOUT) return false;
  if (result != WAIT_OBJECT_0) throw RegistryWatchError("Error in WaitForSingleObject");
  // Armed before returning, so a change made while the caller reads the values ends its next wait.
  arm();  // resets the event
  return true;
}

}  // namespace velmora::client
