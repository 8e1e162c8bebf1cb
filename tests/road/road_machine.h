// One computer on the road of a print job, on the process's machine root:
// the spooler stand-in hosting velmoraport, a product queue (a printer on the
// "Velmora" port and its queue record), the service running in the
// foreground, the test server as its central server and a printer receiver
// on loopback. Shared by the end-to-end tests and the road benchmark.
#pragma once

#include <windows.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "printer_receiver.h"
#include "support/foreground_program.h"
#include "support/platform_process.h"
#include "test_server/server_side.h"

namespace road {

inline constexpr char16_t kPrinterName[] = u"Velmora Printer";
inline constexpr char16_t kQueueUuid[] = u"3f2a6c1e-8d4b-4e7a-b1c9-5d0e2f4a6b8c";
inline constexpr char16_t kSpoolFolder[] = u"C:\\spool";

// A job the service holds: the server's job UUID and when the report that
// makes it held reached the server.
struct HeldJob {
  std::string serverJobUuid;
  std::chrono::steady_clock::time_point reported;
};

// Prints a document of the given pages to the product queue through the
// spooler API, as an application does, for the calling thread's user; the
// spooler's job id, 0 on failure.
DWORD printDocument(const std::u16string& document, const std::string& data, int pages = 1);

class RoadMachine {
 public:
  struct Options {
    // The monitor asks the service, and the service the server, at the start
    // of each document.
    bool preSpoolCheck = false;
    // The service is started by the constructor; else by startService().
    bool serviceRunning = true;
    // velmoraport writes its port log, velmoraportlog.txt in the spool folder.
    bool portLog = false;
    // The product queue's printer stands on a Standard TCP/IP port to the
    // printer receiver, and portshim is registered in place of the Standard
    // TCP/IP Port monitor (sharing the spool folder), as the product's
    // installer registers it.
    bool onStandardTcpPort = false;
    // The printer is tagged with its queue; else only the queue names it.
    bool printerTagged = true;
    // The queue is a local-printer queue (a hooked printer), whose jobs the
    // monitors pass on and the service holds in the spooler.
    bool localPrinterQueue = false;
  };
  explicit RoadMachine(Options options);
  RoadMachine() : RoadMachine(Options{}) {}
  ~RoadMachine();
  RoadMachine(const RoadMachine&) = delete;
  RoadMachine& operator=(const RoadMachine&) = delete;

  // Empty when every part runs; else what failed.
  const std::string& error() const { return error_; }

  peer::TestServer& server() { return server_; }
  peers::PrinterReceiver& receiver() { return receiver_; }
  uint16_t clientPort() const { return clientPort_; }

  // Waits until the service has registered and held the given number of
  // jobs since it started; the last of them.
  std::optional<HeldJob> waitForHeld(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The file in which the service holds the job.
  static std::u16string heldFile(const std::string& serverJobUuid);
  // The spooler's jobs of the product queue.
  size_t queuedJobs();
  // What a failed test shows: the service's output, the port log and the
  // requests the server had.
  std::string diagnostics();
  // Starts the service and waits until its command pipe takes requests;
  // false (with the error) when it does not.
  bool startService();
  // Stops the service as a deliberate stop does: it saves its jobs.
  void stopService();
  // The running service's process id; -1 when it does not run.
  int servicePid() const { return service_ ? service_->pid() : -1; }

 private:
  bool configure(const Options& options);
  bool addProductQueue(const Options& options);
  bool fail(const std::string& what);

  peer::TestServer server_;
  peers::PrinterReceiver receiver_;
  uint16_t clientPort_ = 0;
  std::unique_ptr<testsupport::SpoolerProcess> spooler_;
  std::unique_ptr<testsupport::ForegroundProgram> service_;
  HANDLE printer_ = nullptr;
  std::string error_;
};

}  // namespace road
