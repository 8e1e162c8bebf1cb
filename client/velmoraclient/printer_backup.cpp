/*
 * Carries the user's printer queues between sessions by comparing the machine's installed queues
 * with the user's own records. Both passes start from one listing of the two sets: the backup
 * changes the records to match the machine, the reinstall asks the service to change the machine
 * to match the records. Requests go through the service pipe one after another, and an exception
 * ends the pass it occurs in.
 */
#include "printer_backup.h"

#include <windows.h>

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "common/config_store.h"
#include "common/printer_helpers.h"
#include "common/process_helpers.h"
#include "common/queue_lists.h"
#include "common/queue_records.h"
#include "common/service_pipe_client.h"

namespace velmora::client {
namespace {

using QueueList = std::vector<std::u16string>;

struct Queues {
  QueueList machine;  // installed, with their printer
  QueueList user;     // the user's records with Install 1
};

// Both lists are read before anything is changed, so the passes compare against a fixed picture
// while they write records or send requests.
Queues listQueues() {
  Queues queues;
  listInstalledQueuesMachine(queues.machine);
  listQueuesWithPrinters(HKEY_CURRENT_USER, queues.user, true);
  return queues;
}

bool contains(const QueueList& list, const std::u16string& queueUuid) {
  return std::find(list.begin(), list.end(), queueUuid) != list.end();
}

void send(const std::vector<uint8_t>& request) {
  uint8_t result = 0;
  sendPipeRequest(request.data(), static_cast<DWORD>(request.size()), &result, nullptr);
}

void recordMachineQueue(const std::u16string& queueUuid) {
  writeUserQueue(queueUuid, getQueuePrinterName(queueUuid), getQueueIp(queueUuid), getQueuePort(queueUuid),
                 getQueueLprName(queueUuid), getQueueModel(queueUuid), isFollowPrintQueue(queueUuid) ? 1 : 0);
  // The Install flag is what puts the record into Queues::user at the next listing.
  setUserQueueInstallFlag(queueUuid, true);
}

void askToReinstall(const std::u16string& queueUuid) {
  ReinstallQueueRequest fields;
  bool followPrint = false;
  DWORD port = 0;
  // A queue whose record cannot be read is left out, and the pass goes on with the next one.
  if (!readUserQueue(queueUuid, fields.printerName, fields.printerAddress, port, fields.lprQueueName, fields.modelName,
                     followPrint))
    return;
  fields.port = port;
  // The service closes the pipe when the queue is back, without a reply:
  // waiting for one waits for the reinstall.
  fields.wait = 1;
  fields.queueUuid = queueUuid;
  fields.followPrint = followPrint ? 1 : 0;
  std::vector<uint8_t> request;
  if (buildReinstallQueueRequest(fields, request)) send(request);
}

void askToDelete(const std::u16string& queueUuid) {
  std::vector<uint8_t> request;
  if (buildReinstallDeleteRequest(0, queueUuid, request)) send(request);
}

// Gives reinstallUserPrinters the signature a Windows thread needs. That function catches
// std::exception itself, so none of those leaves the thread.
DWORD WINAPI reinstallThread(LPVOID) {
  reinstallUserPrinters();
  return 0;
}

}  // namespace

void backupUserPrinters() {
  try {
    const Queues queues = listQueues();
    // With A and B on the machine and B and C in the records, C loses its flag here, and A and B
    // are written below unless they are local-printer queues.
    for (const auto& queue : queues.user)
      if (!contains(queues.machine, queue)) setUserQueueInstallFlag(queue, false);
    for (const auto& queue : queues.machine)
      if (!isLocalPrinterQueue(queue)) recordMachineQueue(queue);
    setBackupDefaultPrinterName(getDefaultPrinterName());
  } catch (const std::exception&) {
    // Kept as far as it went; the next session's end tries again.
  }
}

void reinstallUserPrinters() {
  try {
    const Queues queues = listQueues();
    // With A and B on the machine and B and C in the records, A is deleted unless it is a
    // local-printer queue, C is reinstalled, and B is left alone.
    for (const auto& queue : queues.machine)
      if (!contains(queues.user, queue) && !isLocalPrinterQueue(queue)) askToDelete(queue);
    for (const auto& queue : queues.user)
      if (!contains(queues.machine, queue)) askToReinstall(queue);
    // Comes last because the recorded default may belong to a queue that was only just
    // reinstalled. An empty name leaves the present default.
    const std::u16string defaultPrinter = getBackupDefaultPrinterName();
    if (!defaultPrinter.empty()) setDefaultPrinterName(defaultPrinter);
  } catch (const std::exception&) {
    // What the service could not do is asked again at the next start.
  }
}

bool startReinstallUserPrinters() {
  return startDetachedThread(reinstallThread, nullptr);
}

}  // namespace velmora::client
