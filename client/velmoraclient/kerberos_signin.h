// Sign-in by Kerberos for a server message: a ticket the user already has,
// else one got with the user name and password the credential prompt asks
// for (once at most), then a service request (AP_REQ) for the server's
// host. Exactly one command 36 goes to the server, with the status of the
// attempt.
#pragma once

#include <string>

#include "common/trans/tray_records.h"
#include "sign_in_context.h"

namespace velmora::client {

enum KerberosStatus : uint8_t {
  KERBEROS_STATUS_OK = 0,              // a service request follows
  KERBEROS_STATUS_WRONG_PASSWORD = 1,  // the sign-in was refused
  KERBEROS_STATUS_CANCELLED = 2,       // the prompt was cancelled or failed
  KERBEROS_STATUS_NOT_SUPPORTED = 3,   // no ticket on Windows 2000, which does not prompt
  KERBEROS_STATUS_ERROR = 4,           // a Kerberos or any other error
};

// The message's parameter names the service, its reference the server's
// host, its style the code page of the prompted user name and password.
void signInWithKerberos(SignInContext& context, const trans::ClientMessage& message, const std::u16string& caption,
                        const std::u16string& body);

}  // namespace velmora::client
