// The private machine root of a test process: a new folder under the system's
// temporary folder, named by the stand-in's variable, removed at exit (kept
// when KEEP_MACHINE_ROOT is set, for a look after a failure).
#pragma once

#include <filesystem>

namespace testsupport {

class TempMachineRoot {
 public:
  TempMachineRoot();
  ~TempMachineRoot();
  TempMachineRoot(const TempMachineRoot&) = delete;
  TempMachineRoot& operator=(const TempMachineRoot&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  bool owned_ = false;
};

// The machine root of this test process.
const std::filesystem::path& machineRootPath();

}  // namespace testsupport
