// Values every Windows computer has in its machine hive from the start, which
// programs read but no program writes: the computer's own GUID and the
// spooler's default spool folder.
#pragma once

#include <string>

namespace platform::registry {
class Hive;
}

namespace platform {

// The GUID of this machine root, in Windows' form (lower-case hexadecimal,
// hyphens, no braces). Made once per machine root and the same for every
// process on it.
std::u16string machineGuid();

// Writes the values above into the machine hive where they are missing.
void seedMachineValues(registry::Hive& machineHive);

}  // namespace platform
