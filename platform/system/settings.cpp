/*
 * Keeps the machine's settings as key=value lines in one file. Queries parse the file anew, so a
 * change made by another process shows at the next call. The Windows version is assembled from the
 * same settings, with defaults where a value is missing or unreadable.
 */
#include <platform/machine_root.h>
#include <platform/system_settings.h>
#include <platform/text.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace platform {
namespace {

std::filesystem::path settingsFile() { return stateFolder("system") / "system.conf"; }

std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

std::map<std::string, std::string> readSettings() {
  // A missing file leaves this empty, as if nothing were set.
  std::map<std::string, std::string> settings;
  std::ifstream in(settingsFile());
  for (std::string line; std::getline(in, line);) {
    const auto equals = line.find('=');
    if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
    // Split at the first equals sign: "a = b=c" sets "a" to "b=c". If a key is repeated, the last
    // line wins.
    settings[trim(line.substr(0, equals))] = trim(line.substr(equals + 1));
  }
  return settings;
}

unsigned long number(const std::string& text, unsigned long fallback) {
  try {
    size_t used = 0;
    // Base 0 takes the base from the prefix: "0x10" is 16 and "010" is 8.
    const auto value = std::stoul(text, &used, 0);
    // The whole text must be a number: "12abc" gives the fallback.
    return used == text.size() ? value : fallback;
  } catch (const std::exception&) {
    return fallback;
  }
}

// "10.0.19045" into its parts; missing parts keep their defaults.
void parseDotted(const std::string& text, uint32_t* parts[], size_t count) {
  std::istringstream in(text);
  std::string part;
  for (size_t i = 0; i < count && std::getline(in, part, '.'); ++i) *parts[i] = number(part, *parts[i]);
}

// Names match in lower case only; other text is read as a number.
uint8_t productTypeOf(const std::string& text, uint8_t fallback) {
  if (text == "workstation") return 1;
  if (text == "domaincontroller") return 2;
  if (text == "server") return 3;
  return static_cast<uint8_t>(number(text, fallback));
}

uint16_t architectureOf(const std::string& text, uint16_t fallback) {
  if (text == "x86") return 0;
  if (text == "ia64") return 6;
  if (text == "x64" || text == "amd64") return 9;
  if (text == "arm64") return 12;
  return static_cast<uint16_t>(number(text, fallback));
}

}  // namespace

WindowsVersion configuredWindowsVersion() {
  WindowsVersion v;
  auto settings = readSettings();
  if (auto it = settings.find("version"); it != settings.end()) {
    uint32_t* parts[] = {&v.major, &v.minor, &v.build};
    parseDotted(it->second, parts, 3);
  }
  if (auto it = settings.find("servicepack"); it != settings.end()) {
    // parseDotted writes 32-bit values, so the 16-bit fields go through locals.
    uint32_t major = v.servicePackMajor, minor = v.servicePackMinor;
    uint32_t* parts[] = {&major, &minor};
    parseDotted(it->second, parts, 2);
    v.servicePackMajor = static_cast<uint16_t>(major);
    v.servicePackMinor = static_cast<uint16_t>(minor);
  }
  // 127 units leave room for the NUL in the 128-unit field of Windows' version structure.
  v.csdVersion = toUtf16(settings["csdversion"]).substr(0, 127);
  // Indexing adds an empty entry for a missing key to this local copy; empty text then yields the
  // default.
  v.productType = productTypeOf(settings["producttype"], v.productType);
  v.suiteMask = static_cast<uint16_t>(number(settings["suitemask"], v.suiteMask));
  v.architecture = architectureOf(settings["architecture"], v.architecture);
  return v;
}

// A missing setting reads as empty, which is why setSystemSetting can treat an empty value as
// removal.
std::string systemSetting(const std::string& name) { return readSettings()[name]; }

void setSystemSetting(const std::string& name, const std::string& value) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  // Read under the lock, so that another thread's change is carried over.
  auto settings = readSettings();
  if (value.empty())
    settings.erase(name);
  else
    settings[name] = value;
  // Written whole to a new file and renamed over the old one, so that a
  // reader in another process never sees half a file.
  const auto target = settingsFile();
  // The process id keeps writers in different processes off each other's temporary file.
  const auto temporary = target.string() + "." + std::to_string(getpid());
  {
    // The inner block closes the stream, so the text is flushed before the rename.
    std::ofstream out(temporary, std::ios::trunc);
    for (const auto& [key, text] : settings) out << key << '=' << text << '\n';
  }
  std::filesystem::rename(temporary, target);
}

}  // namespace platform
