#include <platform/machine_root.h>

#include <cstdlib>
#include <system_error>

extern "C" {
// Defined (as 32) by the platform_bitness32 object library in 32-bit programs.
extern const int platform_declared_bitness __attribute__((weak));
}

namespace platform {
namespace {

constexpr const char* kSharedFacilities[] = {"eventlog", "files", "objects", "pipes"};

// Windows comes with the INF of its inbox printer drivers and their files.
void provideInboxInfs(const std::filesystem::path& root) {
  const auto folder = root / "drive_c/Windows/inf";
  std::error_code ec;
  if (std::filesystem::exists(folder / "ntprint.inf", ec)) return;
  std::filesystem::create_directories(folder, ec);
  std::filesystem::copy(PLATFORM_INBOX_INF_FOLDER, folder,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::skip_existing, ec);
}

std::filesystem::path readRoot() {
  const char* value = std::getenv(kMachineRootVariable);
  std::filesystem::path root = (value && *value) ? value : kDefaultMachineRoot;
  std::error_code ec;
  auto absolute = std::filesystem::absolute(root, ec);
  root = ec ? root : absolute.lexically_normal();
  for (const char* folder : {"drive_c/Windows/System32", "drive_c/Windows/Temp", "state"})
    std::filesystem::create_directories(root / folder, ec);
  // Every account creates its temporary files in C:\Windows\Temp, as on
  // Windows; the sticky bit keeps them from removing each other's.
  std::filesystem::permissions(root / "drive_c/Windows/Temp",
                               std::filesystem::perms::all | std::filesystem::perms::sticky_bit,
                               std::filesystem::perm_options::add, ec);
  // The facilities whose records every account writes get their folders
  // when the machine is first set up (by its administrator's processes):
  // another account may not create folders in the state folder, and a pipe
  // server or event source of a user may well come first.
  for (const char* shared : kSharedFacilities) {
    const auto folder = root / "state" / shared;
    if (std::filesystem::create_directories(folder, ec))
      std::filesystem::permissions(folder, std::filesystem::perms::all | std::filesystem::perms::sticky_bit,
                                   std::filesystem::perm_options::add, ec);
  }
  provideInboxInfs(root);
  return root;
}

int g_bitnessOverride = 0;

}  // namespace

const std::filesystem::path& machineRoot() {
  static const std::filesystem::path root = readRoot();
  return root;
}

std::filesystem::path stateFolder(const char* facility) {
  auto folder = machineRoot() / "state" / facility;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder;
}

std::filesystem::path sharedStateFolder(const char* facility) {
  auto folder = stateFolder(facility);
  std::error_code ec;
  const auto wanted = std::filesystem::perms::all | std::filesystem::perms::sticky_bit;
  if ((std::filesystem::status(folder, ec).permissions() & wanted) != wanted)
    std::filesystem::permissions(folder, wanted, std::filesystem::perm_options::add, ec);
  return folder;
}

int processBitness() {
  if (g_bitnessOverride) return g_bitnessOverride;
  if (&platform_declared_bitness != nullptr) return platform_declared_bitness;
  return 64;
}

void setProcessBitnessForTesting(int bits) { g_bitnessOverride = bits; }

}  // namespace platform
