// The mode of a new file or folder from the security attributes given at
// creation. Linux keeps an owner and mode bits, not a DACL; the one DACL that
// has a faithful form there is the private one, so that is what is honoured:
// a DACL whose allow entries all name the creating thread's user (and that
// has at least one) makes the object the owner's alone, 0600 for a file and
// 0700 for a folder. Any other attributes give the usual mode.
#pragma once

#include <minwinbase.h>

#include <sys/types.h>

namespace platform::files {

mode_t creationMode(const SECURITY_ATTRIBUTES* attributes, mode_t usual, bool folder);

}  // namespace platform::files
