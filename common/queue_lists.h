// Lists of installed queues, each scanned from the queue keys in enumeration
// order and appended to the caller's list. The lists that ask whether a
// queue's printer is there ask the spooler.
#pragma once

#include <windows.h>

#include <set>
#include <string>
#include <vector>

// Machine queues marked as made from a local printer ("localPrinter" 1), or
// not so marked, whose printer name is known and whose printer opens for use.
void listLocalQueuesWithPrinter(std::vector<std::u16string>& queueUuids);
void listSharedQueuesWithPrinter(std::vector<std::u16string>& queueUuids);

// The printer name of every local queue, when known.
void listLocalQueuePrinterNames(std::set<std::u16string>& printerNames);
// The first local queue; empty when there is none.
std::u16string getFirstLocalQueue();

// HKEY_LOCAL_MACHINE: every machine queue whose printer name and model are
// known and whose printer exists with that model as its driver. Any other
// hive: the per-user queues whose "Install" is 1 when installOnly is set, all
// of them otherwise.
void listQueuesWithPrinters(HKEY hive, std::vector<std::u16string>& queueUuids, bool installOnly);
// Both give listQueuesWithPrinters for HKEY_LOCAL_MACHINE.
void listInstalledQueuesMachine(std::vector<std::u16string>& queueUuids);
void listInstalledQueuesDefault(std::vector<std::u16string>& queueUuids);
