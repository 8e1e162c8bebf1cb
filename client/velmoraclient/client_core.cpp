/*
 * Starts and stops the background work of the tray client. initClientCore reads the configuration
 * into state_, builds the sessions and the tray pipe from it, and only then starts the threads
 * that use them. The Short ID watch, the address watch and a resume all lead to
 * createSessionWithRetries, which gives up at once while another pass runs. Sleeps go through
 * pause, and the address wait also listens to watcherStop_, so the destructor can cut both short;
 * it joins the threads in threads_ before the members they use are destroyed.
 */
#include "client_core.h"

#include <iphlpapi.h>

#include <exception>

#include "common/account_helpers.h"
#include "common/boot_time.h"
#include "common/config_store.h"
#include "common/devmode_helpers.h"
#include "common/locale_binding.h"
#include "common/pipe_security.h"
#include "common/printer_helpers.h"
#include "common/printer_inventory.h"
#include "common/printer_job_watcher.h"
#include "common/queue_lists.h"
#include "common/registry_helpers.h"
#include "common/service_pipe_client.h"
#include "common/string_helpers.h"
#include "common/trans/chux_comm_class.h"
#include "printer_backup.h"
#include "registry_change_watcher.h"
#include "resource_ids.h"
#include "resource_strings.h"

namespace velmora::client {
namespace {

constexpr char16_t kMachineKey[] = u"SOFTWARE\\Velmora";
constexpr char16_t kUserClientKey[] = u"Software\\Velmora\\VelmoraClient";
constexpr char16_t kQueuesKey[] = u"SOFTWARE\\Velmora\\Queues\\";
// Serves twice in watchShortId: as the limit of one wait for a registry change and as the gap
// between failed session passes.
constexpr DWORD kShortIdWaitMilliseconds = 200;
constexpr DWORD kLogoutWaitMilliseconds = 500;
constexpr DWORD kPrinterWatchDelayMilliseconds = 10000;
constexpr DWORD kAddressRetryMilliseconds = 1000;
constexpr unsigned kStringAlreadyStarted = 230;
constexpr BYTE kWorkstation = 1;  // VER_NT_WORKSTATION

}  // namespace

trans::ClientSessionInfo ClientCoreState::sessionInfo() const {
  trans::ClientSessionInfo info;
  info.userName = userName;
  info.domain = userDomain;
  info.localeSetting = localeSetting;
  info.localeName = localeName;
  info.sessionId = sessionId;
  info.logonIdLow = logonIdLow;
  info.logonIdHigh = logonIdHigh;
  info.screenWidth = screenWidth;
  info.screenHeight = screenHeight;
  info.uiLocaleName = uiLocaleName;
  info.productVersion = wideToUtf8(productVersion);
  info.clientUniqueId = wideToUtf8(clientUniqueId);
  return info;
}

std::optional<ClientCoreState> readClientCoreState(uint32_t screenWidth, uint32_t screenHeight) {
  ClientCoreState state;
  state.productVersion = regGetString(HKEY_LOCAL_MACHINE, kMachineKey, u"ProductVersion");
  state.defaultServer = getDefaultServer();
  // The required settings are checked before anything else is looked up. What is read further down
  // is not checked here, so a field such as clientUniqueId can be empty and its users test for
  // that.
  if (state.productVersion.empty() || state.defaultServer.empty()) return std::nullopt;
  state.defaultServerAddress = wideToUtf8(getServerIp(state.defaultServer));
  state.defaultServerPort = static_cast<uint16_t>(getServerPort(state.defaultServer));
  if (state.defaultServerAddress.empty() || state.defaultServerPort == 0) return std::nullopt;
  state.monitorJobsUnc = regGetDword(HKEY_LOCAL_MACHINE, kMachineKey, u"MonitorJobsUNC") != 0;

  state.localeSetting = getLocaleNameSetting();
  state.localeName = state.localeSetting;
  // This call also fills in the Windows version fields; the second one below is made for the user
  // interface locale alone and passes null in their place.
  common::resolveLocaleName(&state.osMajor, &state.osMinor, &state.servicePackMajor, &state.servicePackMinor,
                            &state.processorArchitecture, &state.productType, state.localeName, false);
  std::u16string uiLocale = state.localeSetting;
  common::resolveLocaleName(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, uiLocale, true);
  state.uiLocaleName = wideToUtf8(uiLocale);

  getTokenSessionAndLogonId(false, &state.sessionId, &state.logonIdLow, &state.logonIdHigh);
  getLoggedOnUserAndDomain(state.userName, state.userDomain);
  state.clientUniqueId = getClientUniqueId();
  state.screenWidth = screenWidth;
  state.screenHeight = screenHeight;
  return state;
}

ClientCore::ClientCore(ClientCoreServices services) : services_(std::move(services)) {
  // With a default in place, exitProcess can be called without a test, unlike the other callbacks.
  // A replacement may return, so the code after such a call must cope with going on.
  if (!services_.exitProcess) services_.exitProcess = [](UINT code) { ExitProcess(code); };
}

ClientCore::~ClientCore() {
  {
    // Set under the mutex that pause waits with; otherwise a thread that has just tested stopping_
    // but does not wait yet could miss the notification and sleep its full time.
    std::lock_guard lock(stopMutex_);
    stopping_ = true;
  }
  stopChanged_.notify_all();
  if (watcherStop_) SetEvent(watcherStop_.get());
  if (pipe_) pipe_->stop();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(threadsMutex_);
    threadsClosed_ = true;
    threads.swap(threads_);
  }
  // Joined without threadsMutex_: a thread still running may call startThread, which needs that
  // mutex, and holding it here would block both for good. threadsClosed_ makes such a call return
  // without adding a thread that nobody would join.
  for (std::thread& thread : threads) thread.join();
  // Closed only after the joins, because the address watch and the printer watchers use this
  // handle until they end.
  watcherStop_.reset();
  if (pipeSecurity_.lpSecurityDescriptor) LocalFree(pipeSecurity_.lpSecurityDescriptor);
}

int ClientCore::initClientCore(uint32_t screenWidth, uint32_t screenHeight) {
  state_ = readClientCoreState(screenWidth, screenHeight);
  // Nothing has been made yet and state_ stays empty, so started() goes on answering false and the
  // event handlers do nothing.
  if (!state_) return 1;
  pipeSecurity_.nLength = sizeof(pipeSecurity_);
  pipeSecurity_.bInheritHandle = FALSE;
  makePipeSecurityAttributes(&pipeSecurity_, u"");
  // A manual-reset event stays set once signalled, so a single SetEvent reaches every waiter,
  // including one that begins to wait later.
  watcherStop_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // The sessions wait through pause, so a stopping core also cuts their waits short; 5 seconds
  // become pause(5000).
  sessions_ = std::make_unique<ServerSessions>(state_->sessionInfo(), state_->defaultServer,
                                               [this](uint32_t seconds) { return pause(seconds * 1000); });
  pipe_ = std::make_unique<TrayPipeServer>(state_->sessionId, &pipeSecurity_, services_.state->redundancyTexts,
                                           services_.pipeActions);

  // Opened before the threads start, as watchShortId watches this same key. A failure is only
  // reported; the start goes on.
  if (ScopedKey userKey; regCreateKey(HKEY_CURRENT_USER, kUserClientKey, KEY_WRITE, userKey.receive()) != ERROR_SUCCESS)
    tellUser(u"VelmoraClient unable to write to registry", u"VelmoraClient", MB_OK);

  startThread([this] { monitorRequestGuestPrint(); });
  startThread([this] { threadTrayPipeListener(); });
  startThread([this] { threadCreateServerSessions(); });
  if (state_->monitorJobsUnc) startThread([this] { threadStartPrinterMonitors(); });
  startThread([this] { threadApplyPerUserDevmode(); });
  if (getReInstallPrinters() && !startReinstallUserPrinters()) services_.exitProcess(1);
  return 0;
}

void ClientCore::startThread(std::function<void()> body) {
  try {
    // The lock belongs to the try block, so it is released before the handler below calls
    // exitProcess. A finished thread stays in threads_ until the destructor joins it.
    std::lock_guard lock(threadsMutex_);
    if (threadsClosed_) return;  // the core is stopping
    threads_.emplace_back([body = std::move(body)] {
      try {
        body();
      } catch (const std::exception&) {
        // A thread of the core that meets an error ends; the others go on.
      }
    });
  } catch (const std::system_error&) {
    services_.exitProcess(1);
  }
}

// The predicate is tested before waiting and after each wake-up, so a spurious wake-up does not
// end the sleep early. pause(0) does not sleep at all and is a plain test for stopping.
bool ClientCore::pause(DWORD milliseconds) {
  std::unique_lock lock(stopMutex_);
  return !stopChanged_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return stopping_; });
}

void ClientCore::tellUser(const std::u16string& text, const std::u16string& caption, unsigned type) {
  if (services_.showMessage) services_.showMessage(text, caption, type);
}

std::string ClientCore::getClientSessionToken() const {
  return sessions_ ? sessions_->clientSessionToken() : std::string();
}

std::string ClientCore::getServerSessionToken(const std::u16string& server) const {
  return sessions_ ? sessions_->serverSessionToken(server) : std::string();
}

bool ClientCore::createSessionWithRetries(bool createAll, bool settle) {
  if (!sessions_) return false;
  // Three outcomes: no value when the pass did not run, else whether it succeeded. The first two
  // kinds of false look alike to the caller, but only a pass that ran is reported to
  // sessionPassEnded.
  const std::optional<bool> succeeded = sessions_->runPass(createAll, settle);
  if (!succeeded) return false;  // another pass runs
  if (services_.sessionPassEnded) services_.sessionPassEnded(*succeeded);
  if (!createAll) notifyServiceSessionCreated();
  return *succeeded;
}

// The service learns that the user's sessions are new, so that it
// synchronises its follow-print list with the server now; servers do not
// keep follow-print lists for other kinds of Windows.
void ClientCore::notifyServiceSessionCreated() {
  if (state_->productType != kWorkstation) return;
  std::vector<uint8_t> request;
  if (!buildRedundancySyncRequest(0, request)) return;
  uint8_t result = 0;
  sendPipeRequest(request.data(), static_cast<DWORD>(request.size()), &result, nullptr);
}

void ClientCore::notifyVisibleDialog() {
  // Taking the id and clearing it is one atomic step, so two threads calling this together cannot
  // both cancel the same box; 0 means that none is open.
  const MessageBoxId open = services_.state->currentMessageBox.exchange(0);
  if (open && services_.cancelMessageBox) services_.cancelMessageBox(open);
}

// A second tray client of the session cannot make the pipe's first
// instance: it tells the user and ends, as it does when a later instance
// cannot be made.
void ClientCore::threadTrayPipeListener() {
  // Blocks for as long as the pipe is served. The destructor sets stopping_ before it stops the
  // pipe, so a return with stopping_ still false means that the pipe could not be served.
  pipe_->run();
  {
    std::lock_guard lock(stopMutex_);
    if (stopping_) return;
  }
  tellUser(loadResourceString(kStringAlreadyStarted), loadResourceString(ids::kStringProductName), MB_OK);
  services_.exitProcess(0);
}

void ClientCore::threadCreateServerSessions() {
  sessions_->loadServers();
  createSessionWithRetries(true, false);
  // Started after the first pass has returned, and not at all without a client unique id, since
  // onAddressChange would then ignore each change.
  if (!state_->clientUniqueId.empty()) startThread([this] { threadMonitorAddressChange(); });
}

void ClientCore::monitorRequestGuestPrint() {
  try {
    watchShortId();
  } catch (const std::exception&) {
    tellUser(u"monitorRequestGuestPrint failed", u"Velmora", MB_ICONERROR);
  }
}

// A Short ID that goes from a code to nothing means the user's session on
// the server is over: the sessions are made anew, until that succeeds, and
// an open box (which may still show the old code) is closed.
void ClientCore::watchShortId() {
  std::u16string previous = regGetString(HKEY_CURRENT_USER, kUserClientKey, u"ShortID");
  RegistryChangeWatcher watcher(HKEY_CURRENT_USER, kUserClientKey);
  while (pause(0)) {
    // The time limit brings the loop back to pause(0) at least every 200 ms, so a stop is noticed
    // although nothing changes in the registry.
    if (!watcher.waitForChange(kShortIdWaitMilliseconds)) continue;
    const std::u16string current = regGetString(HKEY_CURRENT_USER, kUserClientKey, u"ShortID");
    // Going from "1234" to empty counts; from empty to "1234", or from "1234" to "5678", does not.
    if (!previous.empty() && current.empty()) {
      // False also comes back while another thread's pass runs, so this keeps asking until a pass
      // of its own succeeds or the core stops.
      while (!createSessionWithRetries(true, false))
        if (!pause(kShortIdWaitMilliseconds)) return;
      notifyVisibleDialog();
    }
    previous = current;
  }
}

void ClientCore::threadApplyPerUserDevmode() {
  std::vector<std::u16string> queues;
  listInstalledQueuesMachine(queues);
  for (const std::u16string& queue : queues) {
    const std::u16string printer = getQueuePrinterName(queue);
    const std::u16string key = kQueuesKey + queue;
    if (printer.empty() || regGetDword(HKEY_LOCAL_MACHINE, key, u"ApplyPerUserDevmode") == 0) continue;
    DWORD size = 0;
    // Without a buffer this call only asks for the size. A stored value shorter than DEVMODEW is
    // passed over, since it is read as that structure below; a longer one is normal, as a driver's
    // private data follows the public part.
    regGetBinary(HKEY_LOCAL_MACHINE, key, u"devmode", nullptr, 0, &size);
    if (size < sizeof(DEVMODEW)) continue;
    std::vector<BYTE> devmode(size);
    if (regGetBinary(HKEY_LOCAL_MACHINE, key, u"devmode", devmode.data(), size, &size))
      setPrinterUserDevmode(printer, reinterpret_cast<DEVMODEW*>(devmode.data()));
  }
}

// The user's printer connections are watched so that the server learns of
// the jobs printed on them; the connections may not be ready at logon yet.
void ClientCore::threadStartPrinterMonitors() {
  if (!pause(kPrinterWatchDelayMilliseconds)) return;
  PrinterList printers;
  printers.fill(PRINTER_ENUM_CONNECTIONS, 1, 1, 1, 1, 1, 1);
  for (size_t i = 0; i < printers.size(); ++i) {
    const CPrinterInventory& printer = printers[i];
    if (printer.getIpAddress().empty() && printer.getHostName().empty()) continue;
    // Belongs to the watcher thread once that has started, and is not touched here afterwards.
    // Both exits below delete it because no thread took it over.
    auto* args = new PrinterJobWatcherArgs(
        makePrinterJobWatcherArgs(printer, state_->defaultServerAddress, state_->defaultServerPort));
    args->stop = watcherStop_.get();
    try {
      // startThread is not used here: it returns silently when the core is closed, and nobody
      // would know that args must be freed. A thread that cannot be created ends only this loop,
      // not the process.
      std::lock_guard lock(threadsMutex_);
      if (threadsClosed_) {
        delete args;
        return;
      }
      threads_.emplace_back(threadMonitorPrinter, args);
    } catch (const std::system_error&) {
      delete args;
      return;
    }
  }
}

// Waits for the machine's IPv4 addresses to change, for as long as the
// client runs; the pending wait is given up when the core stops.
void ClientCore::threadMonitorAddressChange() {
  // A pending request keeps the address of this structure, so it must stay in place until the
  // request has completed or been cancelled.
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const HANDLE waits[] = {overlapped.hEvent, watcherStop_.get()};
  while (pause(0)) {
    // The event is manual-reset: left set from the last change, it would make the next wait return
    // at once.
    ResetEvent(overlapped.hEvent);
    HANDLE notification = nullptr;
    // ERROR_IO_PENDING is the normal answer to an overlapped request. After anything else there is
    // nothing to wait for, so the loop tries again a second later.
    if (NotifyAddrChange(&notification, &overlapped) != ERROR_IO_PENDING) {
      pause(kAddressRetryMilliseconds);
      continue;
    }
    // Index 0 is the address change. The stop event, or a failed wait, gives another value and
    // ends the loop.
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
      CancelIPChangeNotify(&overlapped);
      break;
    }
    onAddressChange();
  }
  CloseHandle(overlapped.hEvent);
}

void ClientCore::onAddressChange() {
  if (!started() || state_->clientUniqueId.empty()) return;
  // The pass gets a thread of its own, so the address watch can ask for the next change at once. A
  // resume does the same but without settle.
  startThread([this] { createSessionWithRetries(false, true); });
}

void ClientCore::onResume() {
  if (!started() || state_->clientUniqueId.empty()) return;
  startThread([this] { createSessionWithRetries(false, false); });
}

void ClientCore::logout() {
  trans::CHUXCommClass server(state_->defaultServerAddress, state_->defaultServerPort);
  server.sendClientCommand(getClientSessionToken(), "LOGOUT", 0);
}

void ClientCore::onEndOfSession() {
  // A second caller arriving meanwhile waits here until the first has finished, so neither returns
  // before the work is done.
  std::call_once(endOfSession_, [this] {
    if (!started()) return;
    // The sign-out gets a moment, not more: the session is ending.
    if (!getClientSessionToken().empty()) {
      // Runs beside this thread so that a slow server cannot hold up the list and the backup
      // below: after 500 ms they go ahead, whether or not the sign-out has been answered.
      startThread([this] { logout(); });
      pause(kLogoutWaitMilliseconds);
    }
    if (services_.followPrintList) services_.followPrintList->write();
    if (getBackupPrinters()) backupUserPrinters();
  });
}

}  // namespace velmora::client
