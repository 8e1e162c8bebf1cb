/*
 * Sets up a whole print road on one machine root and takes it down again. The constructor installs
 * the server's handlers, writes the settings, starts the spooler, adds the printer with its queue
 * record and then, if asked, starts the service; each step relies on the ones before it. A step
 * that fails leaves its reason in the error text and the later steps are not run. Tests then print
 * through the spooler API and follow a job by the requests that the test server recorded.
 */
#include "road_machine.h"

#include <platform/paths.h>
#include <winspool.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/product.h"
#include "common/queue_records.h"
#include "common/registry_helpers.h"
#include "support/print_document.h"
#include "support/standard_tcp_port.h"
#include "support/wait.h"

namespace road {
namespace {

using namespace std::chrono_literals;

// These strings are built in the order written, so a key must stand below the one it extends.
const std::u16string kProductKey = u"SOFTWARE\\Velmora";
const std::u16string kServerKey = kProductKey + u"\\Servers\\main";
const std::u16string kMonitorsKey = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\";
const std::u16string kMonitorKey = kMonitorsKey + u"Velmora";
const std::u16string kTcpMonitorKey = kMonitorsKey + u"Standard TCP/IP Port";
constexpr char16_t kTcpPortName[] = u"IP_127.0.0.1";
constexpr char16_t kDriver[] = u"Generic / Text Only";

bool setText(const std::u16string& path, const std::u16string& name, const std::u16string& text) {
  HKEY key = nullptr;
  // Creating a key that exists just opens it, so this also works on a root that an earlier machine
  // has used.
  if (regCreateKey(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return regSetString(HKEY_LOCAL_MACHINE, path, name, text);
}

bool setDword(const std::u16string& path, const std::u16string& name, DWORD value) {
  HKEY key = nullptr;
  if (regCreateKey(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return regSetDword(HKEY_LOCAL_MACHINE, path, name, value);
}

// An empty folder: what an earlier machine on this root left there goes.
bool makeEmptyFolder(const std::u16string& windowsPath) {
  const auto folder = *platform::hostPath(windowsPath);
  std::error_code error;
  std::filesystem::remove_all(folder, error);
  std::filesystem::create_directories(folder, error);
  return !error;
}

}  // namespace

// The client port is chosen here because configure() writes it to the registry for the service to
// read.
RoadMachine::RoadMachine(Options options) : clientPort_(peer::listenablePort()) {
  // The handlers are in place before the service can send its first request.
  peer::installStandardHandlers(server_);
  if (!server_.isListening()) {
    fail("the test server does not listen");
    return;
  }
  if (!configure(options)) return;
  // Started only after configure(), so that the monitor's registry entries exist by then.
  spooler_ = std::make_unique<testsupport::SpoolerProcess>(std::vector<std::string>{"STANDIN_SPOOLER_RETRY_MS=20"});
  if (addProductQueue(options) && options.serviceRunning) startService();
}

RoadMachine::~RoadMachine() {
  // The service stops first, so that it saves its jobs while its peers run.
  if (service_) service_->stopWith(SIGTERM);
  // The handle is closed while the spooler that gave it still runs. The server and the receiver
  // are members, so they outlive this whole body.
  if (printer_) ClosePrinter(printer_);
  spooler_.reset();
}

bool RoadMachine::fail(const std::string& what) {
  // Keeps the first reason only, since later failures tend to follow from it. The constant false
  // lets callers write "return fail(...)".
  if (error_.empty()) error_ = what;
  return false;
}

bool RoadMachine::configure(const Options& options) {
  // The chain stops at the first setting that fails, and one message stands for them all. Both
  // folders are emptied first, so no job of an earlier machine is picked up.
  const bool ok =
      makeEmptyFolder(kSpoolFolder) && makeEmptyFolder(u"C:\\jobs") &&
      // The port monitor, and the spool folder it shares with the service.
      setText(kMonitorKey, u"Driver", platform::windowsPath(VELMORAPORT_FILE)) &&
      setText(kMonitorKey, u"SpoolPath", kSpoolFolder) && setDword(kMonitorKey, u"log", options.portLog) &&
      setDword(kProductKey, u"PreSpoolCheck", options.preSpoolCheck) &&
      setDword(kProductKey, u"PortDeleteJobOnSpoolDone", 1) &&
      // The service, its client port and its one server.
      setDword(kProductKey, u"ClientPort", clientPort_) && setText(kProductKey, u"jobDataDir", u"C:\\jobs") &&
      setText(kProductKey, u"DefaultServer", u"main") && setText(kServerKey, u"ip", u"127.0.0.1") &&
      setDword(kServerKey, u"port", server_.port()) && setDword(kProductKey, u"LogInformational", 1) &&
      setDword(kProductKey, u"LogWarning", 1) && setDword(kProductKey, u"LogError", 1) &&
      setDword(kProductKey, u"MdumpType", 0xFFFFFFFF) && setDword(kProductKey, u"StartupRetryIntervalms", 20) &&
      setDword(kProductKey, u"RequestRetryWaitms", 1);
  // Without the TCP port there is nothing to write and this part counts as done. With it, the
  // Standard TCP/IP Port monitor's driver becomes portshim, and the spool folder is also stored
  // under the product's key.
  const bool shim = !options.onStandardTcpPort ||
                    (setText(kTcpMonitorKey, u"Driver", platform::windowsPath(PORTSHIM_FILE)) &&
                     setText(kProductKey, u"SpoolPath", kSpoolFolder));
  return (ok && shim) || fail("the machine's settings cannot be written");
}

bool RoadMachine::addProductQueue(const Options& options) {
  // Writable copies, because PRINTER_INFO_2W takes non-const pointers; they must live until
  // AddPrinterW returns.
  std::u16string name = kPrinterName, port = product::kSharedPortName, driver = kDriver;
  if (options.onStandardTcpPort) {
    port = kTcpPortName;
    // The port has to exist before a printer can be added on it. An error of 0 means success and
    // skips the return.
    if (const DWORD error = testsupport::setRawTcpPort(port, u"127.0.0.1", receiver_.rawPort()))
      return fail("the Standard TCP/IP port cannot be added: error " + std::to_string(error));
  }
  PRINTER_INFO_2W info{};
  info.pPrinterName = name.data();
  info.pPortName = port.data();
  info.pDriverName = driver.data();
  // A printer that exists already is opened, not changed: the port and driver given here apply
  // only to a new one.
  printer_ = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
  // An earlier machine on this root added it already.
  if (!printer_ && GetLastError() == ERROR_PRINTER_ALREADY_EXISTS) OpenPrinterW(name.data(), &printer_, nullptr);
  if (!printer_) return fail("the printer cannot be added: error " + std::to_string(GetLastError()));
  // The queue as the service installs it: the printer tagged with the queue,
  // the queue's printer address, its server and its model.
  if (!writeQueue(kQueueUuid, kPrinterName, u"127.0.0.1", receiver_.rawPort(), u"", u"public", 1, u"main", u"",
                  kDriver, options.localPrinterQueue, 0))
    return fail("the queue record cannot be written");
  const std::u16string printerKey = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" + name;
  // An untagged printer is made by taking the tag away, which has to come after the queue record
  // is written.
  if (!options.printerTagged && !regDeleteValue(HKEY_LOCAL_MACHINE, printerKey, u"VelmoraUUID"))
    return fail("the printer's tag cannot be removed");
  return true;
}

// Waits twice: for the startup line in the output, then for the pipe. The pipe is polled because
// WaitNamedPipeW fails at once while no instance exists. After a failure service_ stays set, so
// diagnostics() can still show its output.
bool RoadMachine::startService() {
  // Call stopService() before starting again: the new process is created before the assignment
  // lets go of the old one.
  service_ = std::make_unique<testsupport::ForegroundProgram>(VELMORASRV_PATH, std::vector<std::string>{"-z"});
  if (!service_->waitForOutput("Velmora startup successful"))
    return fail("the service does not start: " + service_->output());
  // It reports its start before its pipe listener has made an instance.
  if (testsupport::eventually([] { return WaitNamedPipeW(product::kServicePipeName, 0) != FALSE; })) return true;
  return fail("the service's command pipe does not appear");
}

void RoadMachine::stopService() {
  if (service_) service_->stopWith(SIGTERM);
  // From here servicePid() gives -1 and startService() may be called again. Without a running
  // service the whole call does nothing.
  service_.reset();
}

DWORD printDocument(const std::u16string& document, const std::string& data, int pages) {
  std::u16string name = kPrinterName;
  HANDLE printer = nullptr;
  // Uses a handle of its own, so it needs no RoadMachine object, only the printer's name.
  if (!OpenPrinterW(name.data(), &printer, nullptr)) return 0;
  const DWORD id = testsupport::printDocument(printer, document, data, pages);
  ClosePrinter(printer);
  return id;
}

std::optional<HeldJob> RoadMachine::waitForHeld(size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The requests are looked at before the clock, so even a timeout of 0 finds a job already
  // reported.
  do {
    size_t reports = 0;
    for (const peer::Request& request : server_.requests()) {
      // Only reports (command 2) that carry data raise the counter, because the tests before it
      // cut the expression short. For a count of 2, the first report makes it 1 and is passed
      // over, and the second makes it 2 and is returned. The count covers all reports this server
      // has had, including those from before a restart of the service.
      if (request.command != 2 || !request.data() || ++reports < count) continue;
      peer::FieldReader fields(*request.data());
      // The job's UUID is the first field of the report. Both values are copied out, since the
      // request belongs to a temporary list.
      return HeldJob{fields.str(), request.arrived};
    }
    std::this_thread::sleep_for(1ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

std::string RoadMachine::diagnostics() {
  std::string text = "service output:\n" + (service_ ? service_->output() : std::string("(not running)"));
  // If the log does not exist, as when portLog is off, the stream reads as empty and the section
  // stays blank.
  std::ifstream log(*platform::hostPath(std::u16string(kSpoolFolder) + u"\\velmoraportlog.txt"));
  text += "\nport log:\n" + std::string(std::istreambuf_iterator<char>(log), {});
  text += "\nserver requests:";
  for (const peer::Request& request : server_.requests()) text += " " + std::to_string(request.command);
  text += "\nqueued jobs: " + std::to_string(queuedJobs());
  return text;
}

std::u16string RoadMachine::heldFile(const std::string& serverJobUuid) {
  // Widens the UUID byte by byte, which is right for ASCII text only.
  return std::u16string(kSpoolFolder) + u"\\" + std::u16string(serverJobUuid.begin(), serverJobUuid.end()) +
         u".velmora.x";
}

size_t RoadMachine::queuedJobs() {
  DWORD needed = 0, returned = 0;
  // The first call has no buffer and only asks for the size; the second fills a buffer of that
  // size. At most 1000 jobs are counted. If the second call fails the result is 0, the same as for
  // an empty queue.
  EnumJobsW(printer_, 0, 1000, 1, nullptr, 0, &needed, &returned);
  std::vector<BYTE> buffer(needed);
  if (!EnumJobsW(printer_, 0, 1000, 1, buffer.data(), needed, &needed, &returned)) return 0;
  return returned;
}

}  // namespace road
