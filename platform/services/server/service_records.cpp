/*
 * Keeps service definitions as registry keys: plain values for the main settings and one packed
 * binary value for the failure actions. The read and write functions open the service's key afresh
 * on every call and hold nothing between calls, so the registry is the sole state. Failures come
 * back as an empty optional, false or default actions, without a reason code.
 */
#include "service_records.h"

#include <platform/registry_key.h>
#include <platform/text.h>
#include <winerror.h>
#include <winreg.h>

#include <cstring>

namespace platform::services {
namespace {

const std::u16string kServicesKey = u"SYSTEM\\CurrentControlSet\\Services\\";

// The name as its key is spelled: names compare without regard to case
// and keep the spelling they were created with.
std::u16string spelledName(const std::u16string& name) {
  // Walks the subkeys until one matches without regard to case. If the parent cannot be opened or
  // the enumeration ends first, the caller's own spelling is returned.
  RegistryKey services;
  if (!services.open(HKEY_LOCAL_MACHINE, kServicesKey.substr(0, kServicesKey.size() - 1), KEY_READ)) return name;
  WCHAR spelled[260];
  for (DWORD i = 0;; ++i) {
    // RegEnumKeyExW overwrites the length with the size of the name it found, so it has to be
    // reset to the full buffer on every round.
    DWORD length = 260;
    if (RegEnumKeyExW(services.get(), i, spelled, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      return name;
    if (equalsNoCase(std::u16string_view(spelled, length), name)) return std::u16string(spelled, length);
  }
}

bool openService(const std::u16string& name, REGSAM access, RegistryKey* key) {
  return key->open(HKEY_LOCAL_MACHINE, kServicesKey + name, access);
}

// FailureActions as Windows stores it: the SERVICE_FAILURE_ACTIONS header
// with 32-bit fields (pointers as zero, the actions' offset 20), then the
// actions as (type, delay) pairs.
std::vector<BYTE> encodeFailureActions(const FailureActions& f) {
  // Two actions, restart after 500 ms and then none, with a reset period of 86400 give the words
  // 86400, 0, 0, 2, 20, 1, 500, 0, 0, which is 36 bytes.
  std::vector<DWORD> words = {f.resetPeriodSeconds, 0, 0, static_cast<DWORD>(f.actions.size()), 20};
  for (const auto& a : f.actions) {
    words.push_back(static_cast<DWORD>(a.Type));
    words.push_back(a.Delay);
  }
  std::vector<BYTE> bytes(words.size() * 4);
  std::memcpy(bytes.data(), words.data(), bytes.size());
  return bytes;
}

FailureActions decodeFailureActions(const std::vector<BYTE>& bytes) {
  FailureActions f;
  // A value shorter than the five-word header counts as no failure actions.
  if (bytes.size() < 20) return f;
  std::vector<DWORD> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), words.size() * 4);
  f.resetPeriodSeconds = words[0];
  const DWORD count = words[3];
  // The stored count is not relied on alone: a pair is read only if both its words are present.
  // With 9 words and a count of 5, the pairs at 5 and 7 are read and the loop stops at 9.
  for (DWORD i = 0; i < count && 5 + 2 * i + 1 < words.size(); ++i)
    f.actions.push_back({static_cast<SC_ACTION_TYPE>(words[5 + 2 * i]), words[5 + 2 * i + 1]});
  return f;
}

}  // namespace

bool isValidServiceName(const std::u16string& name) {
  return !name.empty() && name.size() <= 256 && name.find_first_of(u"\\/") == std::u16string::npos;
}

std::optional<ServiceRecord> readServiceRecord(const std::u16string& name) {
  if (!isValidServiceName(name)) return std::nullopt;
  RegistryKey key;
  if (!openService(name, KEY_READ, &key)) return std::nullopt;
  ServiceRecord r;
  r.name = spelledName(name);
  r.type = key.number(u"Type", SERVICE_WIN32_OWN_PROCESS);
  r.startType = key.number(u"Start", SERVICE_DEMAND_START);
  r.errorControl = key.number(u"ErrorControl", SERVICE_ERROR_NORMAL);
  r.imagePath = key.text(u"ImagePath");
  r.displayName = key.text(u"DisplayName");
  r.objectName = key.text(u"ObjectName");
  return r;
}

// The values are written in order and the first failure ends the chain, so false can leave a key
// with some of its values already set.
bool writeServiceRecord(const ServiceRecord& r) {
  RegistryKey key;
  if (!key.create(HKEY_LOCAL_MACHINE, kServicesKey + r.name)) return false;
  return key.setNumber(u"Type", r.type) && key.setNumber(u"Start", r.startType) &&
         key.setNumber(u"ErrorControl", r.errorControl) && key.setText(u"ImagePath", r.imagePath, REG_EXPAND_SZ) &&
         key.setText(u"DisplayName", r.displayName) && key.setText(u"ObjectName", r.objectName);
}

bool deleteServiceRecord(const std::u16string& name) {
  // The name check matters here: an empty name would leave the path at the Services key itself,
  // and a backslash would reach below a service's key.
  return isValidServiceName(name) &&
         RegDeleteTreeW(HKEY_LOCAL_MACHINE, (kServicesKey + name).c_str()) == ERROR_SUCCESS;
}

FailureActions readFailureActions(const std::u16string& name) {
  RegistryKey key;
  if (!openService(name, KEY_READ, &key)) return {};
  return decodeFailureActions(key.bytes(u"FailureActions"));
}

bool writeFailureActions(const std::u16string& name, const FailureActions& actions) {
  RegistryKey key;
  return openService(name, KEY_SET_VALUE, &key) && key.setBytes(u"FailureActions", encodeFailureActions(actions));
}

bool writeDescription(const std::u16string& name, const std::u16string& description) {
  RegistryKey key;
  return openService(name, KEY_SET_VALUE, &key) && key.setText(u"Description", description);
}

}  // namespace platform::services
