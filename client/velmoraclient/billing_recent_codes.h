// The billing codes the user committed last, newest first, at most ten:
// section "LastBillingCodesUsed" with the keys billingcode_0 to
// billingcode_9. They are the user's own, so they live in the user's part
// of the registry (under the tray client's key), not in a file in the
// Windows folder that every user of the computer would share and that
// users cannot write.
#pragma once

#include <string>
#include <vector>

namespace velmora::client {

inline constexpr size_t kRecentBillingCodes = 10;

// The stored codes from the first on, up to the first empty one.
std::vector<std::u16string> readRecentBillingCodes();
// Puts `code` first: moved there when stored already, else added, the
// tenth dropping out.
void rememberBillingCode(const std::u16string& code);

}  // namespace velmora::client
