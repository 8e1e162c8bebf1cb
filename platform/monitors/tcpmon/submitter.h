// Who is printing, as the control file of an LPR job names it.
#pragma once

#include <string>

namespace tcpmon {

// The user the calling thread acts for: the spooler despools a job on a
// thread that impersonates its submitter. Empty when it cannot be told.
std::u16string submittingUser();
// This computer's name.
std::u16string computerName();

}  // namespace tcpmon
