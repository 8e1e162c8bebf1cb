// Client billing: a billing code for a held job (a server's billing
// message) or set in advance for a time span (the tray menu or icon). The
// runner checks that the server has billing on and shows the manual dialog;
// from the user, only while no other billing dialog is open.
#pragma once

#include <string>

#include "dialog_services.h"

namespace velmora::client {

// On a thread of its own; returns when the dialog closed or a message was
// shown. `reference` is the job ("" from the user).
void runBillingDialog(const DialogServices& services, bool fromUser, const std::u16string& caption,
                      const std::u16string& text, const std::string& reference);

}  // namespace velmora::client
