// The machine root: one folder that stands for one Windows computer. Every
// facility keeps its state under it, so a test with its own root has its own
// computer.
#pragma once

#include <filesystem>

namespace platform {

// The environment variable that names the machine root.
inline constexpr const char* kMachineRootVariable = "STANDIN_MACHINE_ROOT";
// The root of a real installation, used when the variable is unset.
inline constexpr const char* kDefaultMachineRoot = "/var/lib/standin";

// The machine root, read once per process; its basic layout (drive C: with
// Windows, Windows\System32, Windows\Temp, and the state folder) exists after
// the first call.
const std::filesystem::path& machineRoot();

// A folder under <root>/state for one facility's own files (registry hives,
// pipes, event logs, ...), created on first use.
std::filesystem::path stateFolder(const char* facility);

// A state folder that every account on the machine writes records into
// (open-file shares, named objects, event logs): world-writable and sticky,
// as /tmp, when this process may set that.
std::filesystem::path sharedStateFolder(const char* facility);

// The Windows bitness this process declares: 32 or 64. A program declares 32
// by linking the platform_bitness32 object library; tests may override it.
int processBitness();
void setProcessBitnessForTesting(int bits);

}  // namespace platform
