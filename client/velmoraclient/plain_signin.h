// Sign-in with a user name and password for a server message: the
// credential prompt asks, and the three values go to the server encrypted
// with its key (commands 58 and 56). The password is wiped once sent.
#pragma once

#include <string>

#include "sign_in_context.h"

namespace velmora::client {

void signInWithPassword(SignInContext& context, const std::u16string& caption, const std::u16string& body);

}  // namespace velmora::client
