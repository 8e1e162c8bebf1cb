/*
 * Keeps each user's DEVMODE for a printer as one binary value, named by the uid, in a subkey of
 * the printer's key, so it goes when that key is deleted.
 */
#include "user_devmodes.h"

#include <platform/registry_key.h>
#include <winerror.h>
#include <winreg.h>

#include "printer_store.h"

namespace platform::spooler {
namespace {

std::u16string keyOf(const std::u16string& printer) {
  return std::u16string(kPrintersKey) + u"\\" + printer + u"\\PerUserDevModes";
}

std::u16string valueOf(uint32_t uid) {
  std::u16string name;
  // Uid 1000 gives the value name "1000"; the digits are ASCII, so widening each one is enough.
  for (char c : std::to_string(uid)) name += static_cast<char16_t>(c);
  return name;
}

}  // namespace

Bytes readUserDevMode(const std::u16string& printer, uint32_t uid) {
  RegistryKey key;
  if (!key.open(HKEY_LOCAL_MACHINE, keyOf(printer), KEY_READ)) return {};
  return key.bytes(valueOf(uid).c_str());
}

bool writeUserDevMode(const std::u16string& printer, uint32_t uid, const Bytes& devMode) {
  RegistryKey key;
  return key.create(HKEY_LOCAL_MACHINE, keyOf(printer)) && key.setBytes(valueOf(uid).c_str(), devMode);
}

}  // namespace platform::spooler
