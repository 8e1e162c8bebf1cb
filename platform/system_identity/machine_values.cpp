/*
 * Gives the machine root one GUID that its processes share, and fills in registry values its hive
 * lacks. seedMachineValues looks in the hive first and calls machineGuid only if the value is
 * absent; that reads a state file or creates it, then keeps the result for the life of the
 * process. The file settles the GUID, so processes seeding at the same time agree on the text they
 * write.
 */
#include "machine_values.h"

#include <platform/machine_root.h>
#include <platform/paths.h>
#include <platform/text.h>
#include <unistd.h>
#include <winerror.h>
#include <winreg.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "../registry/hive.h"

namespace platform {
namespace {

constexpr size_t kGuidLength = 36;

std::string newRandomGuid() {
  std::random_device random;
  uint8_t bytes[16];
  for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
  // Only the marked bits change: 0xE7 becomes 0x47 in byte 6 and 0xA7 in byte 8.
  bytes[6] = (bytes[6] & 0x0F) | 0x40;  // version 4: random
  bytes[8] = (bytes[8] & 0x3F) | 0x80;  // the standard variant
  char text[kGuidLength + 1];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

// Empty for a missing file or a text of another length; reading by word drops the line break.
std::string readGuid(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string guid;
  in >> guid;
  return guid.size() == kGuidLength ? guid : std::string();
}

// Several processes may start on a fresh machine root at once: the first to
// link its GUID file into place decides, the others read what it wrote.
std::string guidOfMachineRoot() {
  const auto file = stateFolder("system_identity") / "machine-guid";
  if (auto guid = readGuid(file); !guid.empty()) return guid;
  auto candidate = file;
  candidate += "." + std::to_string(::getpid());
  {
    // The inner block closes the stream, so the text is written out before link gives the file its
    // final name.
    std::ofstream out(candidate, std::ios::trunc);
    out << newRandomGuid() << '\n';
  }
  ::link(candidate.c_str(), file.c_str());  // EEXIST: another process was first
  ::unlink(candidate.c_str());
  // Read back even after writing, so a process that lost the race returns the winner's GUID.
  return readGuid(file);
}

std::string textData(const std::u16string& text) {
  // Registry text includes its terminator: "ab" becomes 6 bytes.
  std::string data(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * sizeof(char16_t));
  return data;
}

bool hasValue(registry::Hive& hive, const registry::KeyPath& path, const std::u16string& name) {
  registry::KeyId key = 0;
  registry::Value existing;
  return hive.findKey(registry::kRootKey, path, &key) == ERROR_SUCCESS &&
         hive.getValue(key, name, &existing) == ERROR_SUCCESS;
}

// Every process looks; only the first on a fresh machine root writes.
void setTextIfMissing(registry::Hive& hive, const registry::KeyPath& path, const std::u16string& name,
                      const std::u16string& text) {
  if (hasValue(hive, path, name)) return;
  registry::KeyId key = 0;
  bool created = false;
  if (hive.createKey(registry::kRootKey, path, &key, &created) != ERROR_SUCCESS) return;
  hive.setValue(key, name, REG_SZ, textData(text));
}

const std::u16string kDefaultSpoolFolder = u"C:\\Windows\\System32\\spool\\PRINTERS";

}  // namespace

std::u16string machineGuid() {
  // An empty result is kept too, so a failure is not retried in this process.
  static const std::u16string guid = toUtf16(guidOfMachineRoot());
  return guid;
}

void seedMachineValues(registry::Hive& hive) {
  if (!hive.writable()) return;
  const registry::KeyPath cryptography{u"SOFTWARE", u"Microsoft", u"Cryptography"};
  if (!hasValue(hive, cryptography, u"MachineGuid")) {
    const auto guid = machineGuid();
    if (!guid.empty()) setTextIfMissing(hive, cryptography, u"MachineGuid", guid);
  }
  setTextIfMissing(hive, {u"SYSTEM", u"CurrentControlSet", u"Control", u"Print", u"Printers"}, u"DefaultSpoolDirectory",
                   kDefaultSpoolFolder);
  if (auto folder = hostPath(kDefaultSpoolFolder)) {
    // Creating the folder is best effort; the registry value stays either way.
    std::error_code ignored;
    std::filesystem::create_directories(*folder, ignored);
  }
}

}  // namespace platform
