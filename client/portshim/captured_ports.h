// The ports on which the shim is capturing a product job, each keyed by the
// port handle that tcpmon.dll gave the spooler. An entry exists only from a
// capturing start of document to its end of document; a port handle without
// one is a plain tcpmon.dll port. Each operation takes the list's lock; an
// entry itself is used by one port's calls at a time, as the spooler never
// overlaps the calls on one port.
#pragma once

#include <windows.h>

#include <forward_list>
#include <mutex>

#include "common/job_capture.h"

namespace portshim {

struct PortEntry {
  HANDLE port = nullptr;  // tcpmon.dll's
  portmonitor::CapturedJob job;
};

class CPortList {
 public:
  CPortList() = default;
  virtual ~CPortList() = default;
  CPortList(const CPortList&) = delete;
  CPortList& operator=(const CPortList&) = delete;

  // A new entry for the port, with no job yet; false only when memory runs
  // out.
  bool addCapturedPort(HANDLE port, PortEntry** entry);
  // The port's entry; null when the port captures nothing.
  PortEntry* findCapturedPort(HANDLE port);
  // Removes the port's entry; false when it had none.
  bool removeCapturedPort(HANDLE port);
  // Removes every entry (the shim is unloaded).
  void clear();

 private:
  std::mutex mutex_;
  std::forward_list<PortEntry> entries_;  // new entries first; nodes never move
};

}  // namespace portshim
