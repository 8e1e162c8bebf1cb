/*
 * Runs one Kerberos sign-in from ticket to report. It tries the ticket at hand, prompts if there
 * is none, and passes the status to sendOutcome, which builds the service request or reports the
 * failure. The prompted_ flag links the steps: once the user has been asked, a failing request is
 * final. Errors that escape these steps are reported by run.
 */
#include "kerberos_signin.h"

#include "common/Kerberos/kerberos_client.h"
#include "common/trans/chux_comm_class.h"
#include "credential_prompt.h"
#include "resource_ids.h"
#include "resource_strings.h"
#include "server_messages.h"
#include "server_sessions.h"
#include "shared_state.h"

namespace velmora::client {
namespace {

// Holds references only, so the message and both texts must outlive run.
class KerberosSignIn {
 public:
  KerberosSignIn(SignInContext& context, const trans::ClientMessage& message, const std::u16string& caption,
                 const std::u16string& body)
      : context_(context), message_(message), caption_(caption), body_(body) {}

  void run() {
    try {
      KerberosClient client(message_.parameter.c_str());
      client.init();
      const uint8_t status = client.tryAuthenticate(nullptr) ? uint8_t{KERBEROS_STATUS_OK} : prompt(client);
      sendOutcome(client, status);
    } catch (const KerberosException&) {
      send({}, KERBEROS_STATUS_ERROR, u" (4)");
    } catch (const std::exception&) {
      send({}, KERBEROS_STATUS_ERROR, u" (5)");
    }
  }

 private:
  uint8_t prompt(KerberosClient& client) {
    // Set even where no prompt follows, so that the attempt counts as used.
    prompted_ = true;
    if (context_.osMajor == 5 && context_.osMinor == 0) return KERBEROS_STATUS_NOT_SUPPORTED;
    // The cast relies on both enums agreeing: 0 authenticated, 1 refused, 2 cancelled.
    return static_cast<uint8_t>(promptAndAuthenticateKerberos(caption_, body_, client, message_.style));
  }

  // A service request made with a ticket that existed before may still
  // fail (an expired or foreign ticket): the user is then asked once and
  // the request made again.
  void sendOutcome(KerberosClient& client, uint8_t status) {
    // At most two rounds. An old ticket whose request fails leads to the prompt; if that is
    // cancelled, status 2 is sent in the second round, and if it succeeds but the request fails
    // again, status 4 is.
    while (true) {
      if (status != KERBEROS_STATUS_OK) {
        send({}, status, u" (1)");
        return;
      }
      // A new context for each round, freed on success and on a Kerberos error alike.
      KerberosAuthContext authContext;
      try {
        const KerberosMessage request = client.createServiceRequest(message_.reference.c_str(), authContext);
        // Signed in means here that the request reached the server; a failed send is not tried
        // again.
        if (send(std::vector<uint8_t>(request.Data(), request.Data() + request.Length()), KERBEROS_STATUS_OK,
                 u" (3)"))
          context_.state.signedIn = true;
        client.freeKerberosAuthContext(authContext);
        return;
      } catch (const KerberosException&) {
        client.freeKerberosAuthContext(authContext);
        if (prompted_) {
          send({}, KERBEROS_STATUS_ERROR, u" (2)");
          return;
        }
      }
      status = prompt(client);
    }
  }

  // True when the status reached the server; else the user is told, with
  // the step's mark.
  bool send(const std::vector<uint8_t>& request, uint8_t status, const char16_t* mark) {
    // The token is fetched at each send, after any prompt, not kept from the start of the sign-in.
    if (context_.server.sendKerberosAuthentication(context_.sessions.clientSessionToken(), request, status) == 0)
      return true;
    context_.display.showMessage(loadResourceString(ids::kStringKerberosNotSent) + mark,
                                 loadResourceString(ids::kStringProductName), MB_OK);
    return false;
  }

  SignInContext& context_;
  const trans::ClientMessage& message_;
  const std::u16string& caption_;
  const std::u16string& body_;
  bool prompted_ = false;
};

}  // namespace

void signInWithKerberos(SignInContext& context, const trans::ClientMessage& message, const std::u16string& caption,
                        const std::u16string& body) {
  KerberosSignIn(context, message, caption, body).run();
}

}  // namespace velmora::client
