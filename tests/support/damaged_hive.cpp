/*
 * Overwrites the machine hive with 65536 pseudo-random bytes and removes its two companion files.
 */
#include "support/damaged_hive.h"

#include <platform/machine_root.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace testsupport {

void replaceMachineHiveWithGarbage() {
  const std::filesystem::path folder = platform::stateFolder("registry");
  std::filesystem::create_directories(folder);
  for (const char* companion : {"machine.db-wal", "machine.db-shm"}) std::filesystem::remove(folder / companion);
  std::ofstream hive(folder / "machine.db", std::ios::binary | std::ios::trunc);
  // The fixed seed gives the same garbage on every run, so a failure can be repeated.
  std::mt19937 random(1016);
  for (int i = 0; i < 64 * 1024; ++i) hive.put(static_cast<char>(random()));
}

}  // namespace testsupport
