// How far the writes to the machine hive (HKEY_LOCAL_MACHINE) have come, in
// every process of the machine: a value that stands while no process writes
// the hive, so that what was read from it under that value may be kept and
// used again as long as the value stands (generation_cache.h). None while a
// write is under way, or when the registry cannot tell: then nothing may be
// kept.
#pragma once

#include <cstdint>
#include <optional>

namespace platform::registry {

std::optional<uint64_t> machineHiveGeneration();

}  // namespace platform::registry
