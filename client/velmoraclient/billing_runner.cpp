/*
 * Takes a request for a billing code from the first check to the closed dialog, blocking the
 * calling thread throughout. A session token comes first, then the server's word that billing is
 * on; only after both is the dialog counted as open and its texts fetched. Most refusals show a
 * message box, but the silent setting and a second dialog from the user end without one. Threads
 * running this at the same time share only the counter of open dialogs, guarded by the billing
 * dialog lock.
 */
#include "billing_runner.h"

#include <memory>
#include <stdexcept>

#include "billing_conversation.h"
#include "billing_dialog.h"
#include "billing_recent_codes.h"
#include "common/config_store.h"
#include "common/string_helpers.h"
#include "gui_dispatcher.h"
#include "message_boxes.h"
#include "resource_ids.h"
#include "resource_strings.h"
#include "server_sessions.h"
#include "shared_state.h"

namespace velmora::client {
namespace {

// The seconds after which the user may try again without a session.
constexpr char16_t kRetrySeconds[] = u"30";

void tell(const DialogServices& services, unsigned stringId) {
  std::u16string text = loadResourceString(stringId);
  replaceAllInPlace(text, u"%1%", kRetrySeconds);
  services.boxes.showMessage(text, loadResourceString(ids::kStringProductName), MB_OK);
}

// The billing dialogs the runner opened, under the billing dialog lock.
int g_openBillingDialogs = 0;

// Counts a dialog as open for its scope; a dialog from the user opens only
// when it is the only one.
class OpenBillingDialog {
 public:
  // Raising and comparing the count under one lock means that, of two threads starting together,
  // only one can see 1. The answer is fixed here and does not change when another dialog opens
  // later.
  explicit OpenBillingDialog(TrayClientState& state) : state_(state) {
    DialogLockHolder lock(state_.billingDialogLock);
    isOnly_ = ++g_openBillingDialogs == 1;
  }
  ~OpenBillingDialog() {
    DialogLockHolder lock(state_.billingDialogLock);
    --g_openBillingDialogs;
  }
  // A copy would lower the count a second time for a single increase.
  OpenBillingDialog(const OpenBillingDialog&) = delete;
  OpenBillingDialog& operator=(const OpenBillingDialog&) = delete;
  bool isOnly() const { return isOnly_; }

 private:
  TrayClientState& state_;
  bool isOnly_ = false;
};

// What the dialog starts with: command 46 is asked here, off the GUI thread.
ClientBillingManualDlg::Setup dialogSetup(ClientBilling& billing, bool fromUser, const std::u16string& caption,
                                          const std::u16string& text, const std::string& reference,
                                          const BillingOffer& offer, const BillingConnection& connection) {
  ClientBillingManualDlg::Setup setup;
  setup.fromUser = fromUser;
  setup.caption = caption;
  setup.body = text;
  setup.reference = reference;
  setup.offer = offer;
  setup.recentCodes = readRecentBillingCodes();
  setup.connection = connection;
  std::u16string serverCaption, serverBody;
  setup.textsFetched = billing.getJobBillingTexts(fromUser, setup.serverCode, serverCaption, serverBody);
  // A server's request brought its own caption and body, so the fetched ones replace them only for
  // a dialog from the user.
  if (setup.textsFetched && fromUser) {
    setup.caption = serverCaption;
    setup.body = serverBody;
  }
  return setup;
}

}  // namespace

void runBillingDialog(const DialogServices& services, bool fromUser, const std::u16string& caption,
                      const std::u16string& text, const std::string& reference) {
  const std::string token = services.sessions.clientSessionToken();
  if (token.empty()) return tell(services, ids::kStringNoSessionYet);
  const std::u16string server = getActiveServer();
  const BillingConnection connection{wideToUtf8(getServerIp(server)), static_cast<uint16_t>(getServerPort(server)),
                                     token};
  std::unique_ptr<ClientBilling> billing;
  try {
    billing = connection.open();
  } catch (const std::invalid_argument&) {
    return tell(services, ids::kStringBillingCheckFailed);  // no server to ask
  }
  uint8_t enabled = 0;
  BillingOffer offer;
  if (!billing->isBillingEnabled(enabled, offer.suggestedCode, offer.preselect))
    return tell(services, ids::kStringBillingCheckFailed);
  if (enabled == trans::kBillingSilent) return;
  if (enabled != trans::kBillingOn) return tell(services, ids::kStringBillingOff);

  // Lives until this function returns, so the count falls only after the dialog has closed. A
  // server's request is counted too but never turned away: it may open beside another dialog,
  // while the user's may not.
  const OpenBillingDialog counted(services.state);
  if (fromUser && !counted.isOnly()) return;
  // A second conversation, apart from the one used for the check above; the lambda holds a share
  // of it, which keeps it alive until the dialog is made.
  std::shared_ptr<ClientBilling> dialogBilling = connection.open();
  const ClientBillingManualDlg::Setup setup =
      dialogSetup(*dialogBilling, fromUser, caption, text, reference, offer, connection);
  runDialog(services.dispatcher, [&boxes = services.boxes, dialogBilling, setup] {
    return new ClientBillingManualDlg(setup, dialogBilling, boxes);
  });
}

}  // namespace velmora::client
