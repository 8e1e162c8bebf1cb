// The Windows helpers that the deliverables share, one header for all:
// identities and domains, the Windows version and locale name, pipe
// security, error texts, the boot time and running programs.
#pragma once

#include "common/account_helpers.h"
#include "common/boot_time.h"
#include "common/locale_binding.h"
#include "common/os_version.h"
#include "common/pipe_security.h"
#include "common/process_helpers.h"
#include "common/windows_error.h"
