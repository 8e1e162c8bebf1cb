// The printer job watcher: reports the jobs users print on printers that
// are not the product's queues, so that the server can account for them.
// One watcher thread follows one printer through spooler change
// notifications; when a job on it is printed, the job's spooler information,
// the printer's port and sharing data and the computer's Windows version go
// to the server as command 53, on a thread of its own so that a slow server
// never holds the watcher up. Shared by the service and the tray client.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "common/trans/records.h"

struct PrinterJobWatcherArgs {
  std::u16string printerName;
  std::u16string userFilter;  // empty: the jobs of every user
  std::string serverAddress;  // where command 53 goes
  uint16_t serverPort = 0;
  uint8_t flag = 0;  // passed on as each record's first field (1 or 0)
  std::u16string shareName, serverName, location, comment, portMonitor, portName, lprQueueName, snmpCommunity;
  int portNumber = 0;
  int snmpIndex = 0;
  std::u16string addressText;  // the port's IP address, else its host name
  std::u16string machineNameOverride;
  uint8_t overrideMachineName = 0;  // 0: the job's own machine name
  // The watcher ends when this event is set; the starter keeps it open
  // until the watcher has ended. Null: it watches for the process's life.
  HANDLE stop = nullptr;
  // Set, when given, once the watcher follows the printer's changes: jobs
  // printed from then on are seen.
  HANDLE following = nullptr;
};

class CPrinterInventory;
// The arguments for watching one printer of the inventory, reporting to the
// given server; stop, following and the filters left unset.
PrinterJobWatcherArgs makePrinterJobWatcherArgs(const CPrinterInventory& printer, const std::string& serverAddress,
                                                uint16_t serverPort);

// Takes a new PrinterJobWatcherArgs and deletes it. Ends at once (0) when
// the printer cannot be opened or its changes cannot be followed.
DWORD WINAPI threadMonitorPrinter(LPVOID parameter);

// Takes a new PrinterJobReport and deletes it: sends command 53 and ignores
// the result.
struct PrinterJobReport {
  std::string serverAddress;
  uint16_t serverPort = 0;
  trans::PrinterJobInfo job;
};
DWORD WINAPI sendPrinterJobInfoThread(LPVOID parameter);
