/*
 * Keeps the entries in a singly linked list under one mutex. The pointers handed out are used
 * after the lock is released, which works because a node stays in place until removeCapturedPort
 * or clear destroys it.
 */
#include "captured_ports.h"

#include <new>

namespace portshim {

bool CPortList::addCapturedPort(HANDLE port, PortEntry** entry) {
  std::lock_guard lock(mutex_);
  try {
    entries_.push_front(PortEntry{port, {}});
  } catch (const std::bad_alloc&) {
    // The list is unchanged and *entry has not been written, so the caller must not use it.
    return false;
  }
  *entry = &entries_.front();
  return true;
}

PortEntry* CPortList::findCapturedPort(HANDLE port) {
  std::lock_guard lock(mutex_);
  for (PortEntry& entry : entries_)
    if (entry.port == port) return &entry;
  return nullptr;
}

bool CPortList::removeCapturedPort(HANDLE port) {
  std::lock_guard lock(mutex_);
  // A forward list can only erase the node after a given one, so `before` trails one step behind
  // `it`, starting ahead of the first entry.
  for (auto before = entries_.before_begin(), it = entries_.begin(); it != entries_.end(); before = it++) {
    if (it->port != port) continue;
    entries_.erase_after(before);
    return true;
  }
  return false;
}

void CPortList::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();  // an open spool file closes with its entry
}

}  // namespace portshim
