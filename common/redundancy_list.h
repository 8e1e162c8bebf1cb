// The follow-print list (of the service for the machine, of the tray client
// for its user): per product queue, the printers the server offered
// for follow-print printing, newest first, kept in memory and in the
// registry of one hive. Safe to call from any thread; its own lock is never
// held while another lock is taken.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/follow_print_printer.h"
#include "common/scoped_handle.h"

namespace client {

// The time stamp of a pinned entry: it sorts first, keeps its stamp when
// updated, does not count against the size limit and is never pruned.
inline constexpr int64_t kPinnedTimestamp = INT64_MAX;

struct FollowPrintEntry {
  FollowPrintPrinter printer;
  int64_t timestamp = 0;  // seconds since 1970
};

struct FollowPrintQueueList {
  std::u16string queueUuid;
  bool changed = false;  // since it was last written to the registry
  std::vector<FollowPrintEntry> entries;
};

class RedundancyList {
 public:
  // Every 30 minutes the writer thread prunes and writes the list.
  static constexpr DWORD kWriteIntervalMs = 1800000;

  // Reads the size and day limits, loads the lists of the hive's product
  // queues, writes them back in normal form and starts the writer thread
  // (tests shorten its interval). Throws the failure text (const char*)
  // when the lock or the writer thread cannot be made.
  explicit RedundancyList(HKEY hive, DWORD writeIntervalMs = kWriteIntervalMs);
  // close().
  ~RedundancyList();
  RedundancyList(const RedundancyList&) = delete;
  RedundancyList& operator=(const RedundancyList&) = delete;

  // Adds or updates the queue's entry for the printer's queueId.
  void add(const std::u16string& queueUuid, const FollowPrintPrinter& printer, int64_t timestamp);
  // Writes every changed queue list to the registry.
  void write();
  // Removes entries older than the day limit from changed queue lists.
  void prune();

  // Stops the writer thread (waiting for a write in progress to end), then
  // prunes and writes: the end of the list for an owner whose other threads
  // may still add to it. The list stays usable; destruction writes again.
  void close();

  // A copy of one queue's entries, newest first; empty when it has none.
  std::vector<FollowPrintEntry> entries(const std::u16string& queueUuid);
  // A copy of every queue's list, in the order the queues were first seen.
  std::vector<FollowPrintQueueList> lists();

 private:
  struct State;
  static DWORD WINAPI threadWriteRedundancyList(LPVOID parameter);
  void stopWriter();

  std::shared_ptr<State> state_;
  ScopedHandle writer_;
};

}  // namespace client
