// The commands the program carries out itself, on the user's registry and
// the spooler: the default printer, the active server, the default printer
// after a migration and the removal of the user's settings.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "client/velmora/command_line.h"

namespace velmora_cli {

// A command's final status (the service's result codes) and its text.
struct Outcome {
  uint32_t status = 0;
  std::u16string text = u"Nothing to do";
};

// 1 (success), 9 (already installed) and 6 (ignored) count as success.
bool isSuccessStatus(uint32_t status);

// The pause between two tries of /setdefault, 2 seconds; a machine value
// shortens it on test machines.
DWORD setDefaultRetryMilliseconds();

Outcome setDefaultPrinter(const CommandLine& line);
Outcome setActiveServerOf(const CommandLine& line);
Outcome migrateDefaultPrinter(const CommandLine& line);
Outcome removeUserSettings();

}  // namespace velmora_cli
