// The waits behind RegNotifyChangeKeyValue. A watch remembers the change
// mark of its key when it is armed; one thread of the process compares the
// marks of all pending watches with the hive a few times a second and sets
// a watch's event at the first difference. The hive is shared by every
// process of the machine, so a change made anywhere is seen.
#pragma once

#include <wintypes.h>

#include <memory>

#include "hive.h"

namespace platform::registry {

struct ChangeWatch {
  Hive* hive = nullptr;
  KeyId key = kRootKey;
  bool subtree = false;
  int64_t mark = 0;
  // The key handle's object: when it is gone, the watch ends as on a change.
  std::weak_ptr<const void> keyObject;
};

// Sets `event` (a handle the watch duplicates) at the first change; a watch
// armed again on the same key object and event replaces the pending one.
LSTATUS armChangeWatch(const ChangeWatch& watch, HANDLE event);
// Returns at the first change.
LSTATUS waitForChange(const ChangeWatch& watch);

}  // namespace platform::registry
