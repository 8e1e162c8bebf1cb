// The spooler's environments: the names drivers are installed for, their
// spelling in the registry and their folders.
#pragma once

#include <optional>
#include <string>

namespace platform::spooler {

struct Environment {
  const char16_t* name;    // as the spooler spells it: "Windows x64"
  const char16_t* folder;  // its folder under the driver directory: "x64"
};

// The environment of a name (without regard to case); an empty name is this
// computer's own, "Windows x64". Nothing for an unknown environment.
std::optional<Environment> findEnvironment(const std::u16string& name);

// C:\Windows\System32\spool\drivers\<folder>, and its version folder.
std::u16string driverDirectory(const Environment& environment);
std::u16string driverVersionDirectory(const Environment& environment, unsigned version);

}  // namespace platform::spooler
