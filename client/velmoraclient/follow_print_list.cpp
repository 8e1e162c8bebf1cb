/*
 * Joins two sources of printers per queue: the user's list, which can change and be written back,
 * and the machine's, read from the registry once at construction and constant afterwards. Both
 * lookups go through the user's entries first, so these win wherever a queueId is in both.
 */
#include "follow_print_list.h"

#include <algorithm>

#include "common/queue_lists.h"
#include "common/queue_records.h"
#include "common/string_helpers.h"

namespace velmora::client {
namespace {

using ::client::FollowPrintEntry;
using ::client::FollowPrintQueueList;

// The machine's lists as the service stored them, entries 0, 1, ... until
// one is missing.
std::vector<FollowPrintQueueList> readMachineLists() {
  // The index restarts at 0 for each queue and the first failed read ends its list, so entries
  // behind a gap are not seen.
  std::vector<std::u16string> queues;
  listInstalledQueuesDefault(queues);
  std::vector<FollowPrintQueueList> lists;
  for (const auto& queue : queues) {
    FollowPrintQueueList list{queue, false, {}};
    FollowPrintEntry entry;
    uint64_t timestamp = 0;
    for (DWORD index = 0; readFollowPrintListEntry(HKEY_LOCAL_MACHINE, queue, entry.printer, timestamp, index);
         ++index) {
      entry.timestamp = static_cast<int64_t>(timestamp);
      list.entries.push_back(entry);
      // A fresh entry for the next read, so that no field of this printer carries over.
      entry = FollowPrintEntry();
    }
    if (!list.entries.empty()) lists.push_back(std::move(list));
  }
  return lists;
}

const FollowPrintPrinter* findIn(const std::vector<FollowPrintQueueList>& lists, const std::string& queueId) {
  for (const auto& list : lists)
    for (const auto& entry : list.entries)
      if (entry.printer.queueId == queueId) return &entry.printer;
  return nullptr;
}

}  // namespace

ClientRedundancyList::ClientRedundancyList(DWORD writeIntervalMs)
    : user_(HKEY_CURRENT_USER, writeIntervalMs), machine_(readMachineLists()) {}

void ClientRedundancyList::add(const std::u16string& queueUuid, const FollowPrintPrinter& printer,
                               int64_t timestamp) {
  user_.add(queueUuid, printer, timestamp);
}

std::vector<FollowPrintPrinter> ClientRedundancyList::printersForQueue(const std::u16string& queueUuid) {
  std::vector<FollowPrintPrinter> printers;
  for (const auto& entry : user_.entries(queueUuid)) printers.push_back(entry.printer);
  for (const auto& list : machine_) {
    if (list.queueUuid != queueUuid) continue;
    for (const auto& entry : list.entries) {
      // Checked against everything gathered so far, so a repeat within the machine's list is
      // dropped too: user A, B and machine B, C, C give A, B, C.
      const bool known = std::any_of(printers.begin(), printers.end(),
                                     [&](const FollowPrintPrinter& p) { return p.queueId == entry.printer.queueId; });
      if (!known) printers.push_back(entry.printer);
    }
  }
  return printers;
}

std::optional<FollowPrintTarget> ClientRedundancyList::findPrinter(const std::string& queueId) {
  // Kept in a local because the pointer found points into it; the target's fields are copied out
  // before it goes.
  const auto userLists = user_.lists();
  const FollowPrintPrinter* found = findIn(userLists, queueId);
  if (!found) found = findIn(machine_, queueId);
  if (!found) return std::nullopt;
  return FollowPrintTarget{found->printerName, found->printerIp, wideToUtf8(found->printerLPRPort),
                           found->printerNetPort};
}

}  // namespace velmora::client
