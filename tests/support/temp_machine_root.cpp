#include "support/temp_machine_root.h"

#include <platform/machine_root.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace testsupport {
namespace {
std::filesystem::path g_root;
}

TempMachineRoot::TempMachineRoot() {
  if (const char* inherited = std::getenv(platform::kMachineRootVariable); inherited && *inherited) {
    // A child role shares its parent's machine.
    path_ = inherited;
  } else {
    std::string pattern = (std::filesystem::temp_directory_path() / "machine-root-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a machine root");
    path_ = pattern;
    owned_ = true;
    setenv(platform::kMachineRootVariable, path_.c_str(), 1);
    // Set the machine up now, as its administrator: a child that drops to
    // another account could otherwise come first and fail to make it.
    platform::machineRoot();
  }
  g_root = path_;
}

TempMachineRoot::~TempMachineRoot() {
  if (owned_ && !std::getenv("KEEP_MACHINE_ROOT")) {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
}

const std::filesystem::path& machineRootPath() { return g_root; }

}  // namespace testsupport
