// The tray client's follow-print list: the user's printers per product
// queue (kept in the user's registry by the list of common/redundancy_list.h)
// beside the machine's list, which the service keeps and the tray client
// only reads. The printer choice dialog offers both, the user's first.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/redundancy_list.h"

namespace velmora::client {

// What the service needs to print on a chosen printer.
struct FollowPrintTarget {
  std::u16string printerName;
  std::u16string printerIp;
  std::string printerLPRPort;
  uint16_t printerNetPort = 0;
};

class ClientRedundancyList {
 public:
  // Loads both lists (the user's is written back in normal form) and starts
  // the user list's writer. Throws the user list's failure texts.
  explicit ClientRedundancyList(DWORD writeIntervalMs = ::client::RedundancyList::kWriteIntervalMs);

  // A printer offered to the user (tray pipe message 9), now.
  void add(const std::u16string& queueUuid, const FollowPrintPrinter& printer, int64_t timestamp);
  // Writes the user's changed lists (at the session's end).
  void write() { user_.write(); }

  // The printers of a queue: the user's in list order, then the machine's
  // whose queueId the user's do not have.
  std::vector<FollowPrintPrinter> printersForQueue(const std::u16string& queueUuid);
  // The printer of this queueId (compared byte for byte): the user's lists
  // first, then the machine's.
  std::optional<FollowPrintTarget> findPrinter(const std::string& queueId);

 private:
  ::client::RedundancyList user_;
  const std::vector<::client::FollowPrintQueueList> machine_;
};

}  // namespace velmora::client
