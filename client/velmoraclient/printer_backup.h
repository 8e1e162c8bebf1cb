// Where the user's environment does not survive from one logon to the next
// (terminal servers, pooled desktops), the tray client carries the user's
// product queues and default printer in the user's own registry hive:
//
//   BackupPrinters    at the session's end, backupUserPrinters records the
//                     machine's product queues (but local-printer queues)
//                     with their data, and the default printer;
//   ReInstallPrinters at start, reinstallUserPrinters asks the service to
//                     reinstall the user's queues the machine lacks and to
//                     delete the machine's queues the user does not have,
//                     and makes the recorded default printer the default.
//
// Queue UUIDs compare exactly. A failure ends the pass silently; what was
// written or sent stays, and what failed is tried again next time.
#pragma once

namespace velmora::client {

void backupUserPrinters();
void reinstallUserPrinters();
// reinstallUserPrinters on a thread of its own, not waited for; false when
// the thread cannot be started.
bool startReinstallUserPrinters();

}  // namespace velmora::client
