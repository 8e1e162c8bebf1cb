/*
 * Carries out the tray menu's commands away from the GUI thread. A command number is handed to a
 * new worker, where run() has the model translate it into an action and calls the matching
 * function. Sign-out and self service each make one server call and share the same error box when
 * it does not succeed. The worker threads stay in a list until the destructor joins them.
 */
#include "tray_menu_commands.h"

#include "common/config_store.h"
#include "common/scoped_handle.h"
#include "common/string_helpers.h"
#include "common/trans/chux_comm_class.h"
#include "resource_ids.h"
#include "resource_strings.h"

namespace velmora::client {
namespace {

constexpr unsigned kStringServerUnreachable = 215;

}  // namespace

// The path goes in as the application name, not in the command line, so spaces in the installation
// folder need no quoting.
void startSearchTool() {
  const std::u16string program = getInstallDir() + u"\\VelmoraSearch.exe";
  std::u16string commandLine;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr, nullptr,
                     &startup, &process)) {
    // Nothing waits for the program: its handles close at once.
    const ScopedHandle thread(process.hThread), program(process.hProcess);
  }
}

TrayMenuCommands::TrayMenuCommands(const TrayMenuModel& model, TrayMenuServices services)
    : model_(model), services_(std::move(services)) {}

// Workers use model_ and services_, and destroying an unjoined std::thread would end the program.
// The mutex is held while joining, so work on a worker must not start another one; run() therefore
// calls runBillingDialog directly.
TrayMenuCommands::~TrayMenuCommands() {
  std::lock_guard lock(workersMutex_);
  for (std::thread& worker : workers_) worker.join();
}

void TrayMenuCommands::onTrayMenuCommand(int command) {
  startWorker([this, command] { run(command); });
}

void TrayMenuCommands::startBillingDialog() {
  if (services_.runBillingDialog) startWorker(services_.runBillingDialog);
}

void TrayMenuCommands::startWorker(std::function<void()> work) {
  std::lock_guard lock(workersMutex_);
  workers_.emplace_back(std::move(work));
}

// A number without an entry is ignored.
void TrayMenuCommands::run(int command) {
  const std::optional<int> action = model_.actionFor(command);
  if (!action) return;
  switch (*action) {
    case kActionClientBilling:
      if (services_.runBillingDialog) services_.runBillingDialog();
      return;
    case kActionSignOut:
      return signOut();
    case kActionSelfService:
      return openSelfService();
    case kActionStartSearchTool:
      return startSearchTool();
  }
}

// The flag is cleared only after the call succeeds, so after a failure the popup goes on offering
// sign-out.
void TrayMenuCommands::signOut() {
  trans::CHUXCommClass server(services_.defaultServerAddress, services_.defaultServerPort);
  bool answer = false;
  if (server.sendLogout(services_.clientSessionToken(), answer) != trans::kDone) return tellServerUnreachable();
  if (services_.signedIn) *services_.signedIn = false;
}

// The active server is looked up for each command, and address, port and session token are all
// taken for that same server.
void TrayMenuCommands::openSelfService() {
  const std::u16string server = getActiveServer();
  trans::CHUXCommClass connection(wideToUtf8(getServerIp(server)), static_cast<uint16_t>(getServerPort(server)));
  if (connection.sendClientCommand(services_.serverSessionToken(server), "SELFSERVICE", 0) != trans::kDone)
    tellServerUnreachable();
}

// showMessage waits for the user, which holds up only the calling worker when the command came
// through onTrayMenuCommand.
void TrayMenuCommands::tellServerUnreachable() {
  if (services_.showMessage)
    services_.showMessage(loadResourceString(kStringServerUnreachable), loadResourceString(ids::kStringProductName),
                          0);
}

}  // namespace velmora::client
