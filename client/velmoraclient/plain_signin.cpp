/*
 * Asks for a user name and password and signs the user in at the server with them. The server's
 * key is fetched after the prompt, so a cancelled prompt sends nothing. Failure to get the key or
 * to send is told in a message box, and result 0 marks the shared state as signed in.
 */
#include "plain_signin.h"

#include "common/config_store.h"
#include "common/trans/chux_comm_class.h"
#include "credential_prompt.h"
#include "resource_ids.h"
#include "resource_strings.h"
#include "server_messages.h"
#include "server_sessions.h"
#include "shared_state.h"

namespace velmora::client {
namespace {

// The server takes an empty password as no sign-in at all.
constexpr char16_t kEmptyPassword = u'.';

// Wipes the referenced string when the scope ends. It must be declared after that string, so that
// it is destroyed first and the text still exists.
class WipedOnExit {
 public:
  explicit WipedOnExit(std::u16string& text) : text_(text) {}
  ~WipedOnExit() { wipeText(text_); }
  WipedOnExit(const WipedOnExit&) = delete;
  WipedOnExit& operator=(const WipedOnExit&) = delete;

 private:
  std::u16string& text_;
};

void tell(SignInContext& context, unsigned stringId) {
  context.display.showMessage(loadResourceString(stringId), loadResourceString(ids::kStringProductName), MB_OK);
}

}  // namespace

void signInWithPassword(SignInContext& context, const std::u16string& caption, const std::u16string& body) {
  std::u16string userName, password;
  const WipedOnExit wipe(password);
  if (!promptPlainCredentials(caption, body, userName, password)) return;
  const std::u16string domain = getPlainTextAuthDomain();
  std::vector<uint8_t> key;
  if (context.server.getEncryptionKey(key) != trans::kDone) return tell(context, ids::kStringNoEncryptionKey);
  if (password.empty()) password.assign(1, kEmptyPassword);
  std::u16string text;
  uint16_t result = 0;
  if (context.server.sendPTAuthentication(0, context.sessions.clientSessionToken(), userName, domain, password, key,
                                          text, result) != trans::kDone)
    return tell(context, ids::kStringSignInNotSent);
  // Any other result leaves signedIn as it was.
  if (result == 0) context.state.signedIn = true;
}

}  // namespace velmora::client
