// Installing and updating one print queue: the install exchange with the
// queue's server (what the queue is, its driver and configuration), the
// queue's record, its port, its driver by the method the server names, the
// printer's rights, details and configuration, and the final report to the
// server. Callers hold the service's queue-installation lock for the whole
// operation; it may block its caller for minutes.
#pragma once

#include <windows.h>

#include <string>

#include "client/huxservice/service_pipe.h"

namespace client {

class CHUXService;

// A user's stored queue, used when the server cannot be reached (the
// reinstall request).
struct LocalQueueData {
  std::u16string printerName;
  std::u16string address;
  std::u16string lprQueueName;  // empty: raw printing
  std::u16string model;
  DWORD port = 0;
  DWORD followPrint = 0;  // 1: a follow-print queue, without an address of its own

  bool empty() const { return printerName.empty(); }
  // What a reinstall needs: the names, and an address and port unless the
  // queue is a follow-print queue.
  bool isComplete(const std::u16string& queueId) const;
};

// Installs (`update` off) or updates the queue given by its id, or by the
// queue name in `printerName` when the id is empty, as its server describes
// it; `server` names the server's key (empty: the default server).
// `printerName` receives the local printer name as far as it was learned.
ServicePipeResult installOrUpdatePrinter(CHUXService& service, const std::u16string& queueId,
                                         std::u16string& printerName, bool update, const LocalQueueData& local,
                                         const std::u16string& server);

// The access list an installed queue's printer gets: administrators and the
// creator own it, everyone prints; from Windows 8 on also the app
// containers.
std::u16string installedQueueDacl(DWORD majorVersion, DWORD minorVersion);

}  // namespace client
