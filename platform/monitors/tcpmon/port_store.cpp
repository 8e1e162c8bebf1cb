/*
 * Keeps port configurations in the registry, going through the function table that the constructor
 * copies from MONITORINIT. load walks the subkeys of Ports and builds a PortConfig from each,
 * while save writes the same ten values, so a value name changed in one must change in the other.
 * Each of load, save and remove first tests the table entries it will use, because a short table
 * leaves some null. Opened handles go into a Key, which closes them when its scope ends.
 */
#include "port_store.h"

#include <winerror.h>
#include <winreg.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace tcpmon {
namespace {

constexpr const char16_t* kPortsKey = u"Ports";
// In characters: the longest registry key name, 255, plus its terminator.
constexpr DWORD kMaxKeyName = 256;

}  // namespace

// A key opened through the spooler's functions, closed with them.
class PortStore::Key {
 public:
  // Takes over an open handle; the store must outlive the Key, because the destructor calls
  // through its table.
  Key(const PortStore& store, HANDLE handle) : store_(store), handle_(handle) {}
  ~Key() { store_.reg_.fpCloseKey(handle_, store_.spooler_); }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  HANDLE get() const { return handle_; }

  // Asks for the size first, then reads. A value that is missing or not a string gives an empty
  // string, the same as one stored empty.
  std::u16string text(const char16_t* name) const {
    DWORD type = 0, size = 0;
    if (store_.reg_.fpQueryValue(handle_, name, &type, nullptr, &size, store_.spooler_) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
      return {};
    // One character more than the stored size keeps the text terminated even if the stored data is
    // not. "raw" stored in 8 bytes gives 4 + 1 = 5 characters, trimmed to 3 below.
    std::u16string value(size / sizeof(WCHAR) + 1, u'\0');
    DWORD bytes = static_cast<DWORD>(value.size() * sizeof(WCHAR));
    if (store_.reg_.fpQueryValue(handle_, name, &type, reinterpret_cast<BYTE*>(value.data()), &bytes,
                                 store_.spooler_) != ERROR_SUCCESS)
      return {};
    value.resize(std::char_traits<char16_t>::length(value.c_str()));
    return value;
  }

  // Gives 0 for a value that is missing, of another type or too large for a DWORD, so callers
  // cannot tell these from a stored 0.
  DWORD number(const char16_t* name) const {
    DWORD type = 0, value = 0, size = sizeof value;
    if (store_.reg_.fpQueryValue(handle_, name, &type, reinterpret_cast<BYTE*>(&value), &size, store_.spooler_) !=
            ERROR_SUCCESS ||
        type != REG_DWORD)
      return 0;
    return value;
  }

  // The size is in bytes and counts the terminator: "raw" is written as (3 + 1) * 2 = 8 bytes.
  LONG setText(const char16_t* name, const std::u16string& value) const {
    return store_.reg_.fpSetValue(handle_, name, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                  static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)), store_.spooler_);
  }

  LONG setNumber(const char16_t* name, DWORD value) const {
    return store_.reg_.fpSetValue(handle_, name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value,
                                  store_.spooler_);
  }

 private:
  const PortStore& store_;
  HANDLE handle_;
};

PortStore::PortStore(const MONITORINIT& init) : spooler_(init.hSpooler), root_(init.hckRegistryRoot), reg_{} {
  // A spooler with an older, shorter table gives us only what it has.
  const size_t size = std::min<size_t>(init.pMonitorReg->cbSize, sizeof reg_);
  // Entries beyond the copied size stay null from the reg_{} initializer, which is what the
  // pointer tests in the methods rely on.
  std::memcpy(&reg_, init.pMonitorReg, size);
}

std::vector<PortConfig> PortStore::load() const {
  std::vector<PortConfig> ports;
  if (!reg_.fpOpenKey || !reg_.fpEnumKey || !reg_.fpQueryValue || !reg_.fpCloseKey) return ports;
  HANDLE handle = nullptr;
  if (reg_.fpOpenKey(root_, kPortsKey, KEY_READ, &handle, spooler_) != ERROR_SUCCESS) return ports;
  Key portsKey(*this, handle);
  for (DWORD index = 0;; ++index) {
    WCHAR name[kMaxKeyName];
    // Passed in as the room in name and returned as the name's length, so it is set again on every
    // pass.
    DWORD length = kMaxKeyName;
    const LONG status = reg_.fpEnumKey(portsKey.get(), index, name, &length, nullptr, spooler_);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) continue;
    HANDLE portHandle = nullptr;
    if (reg_.fpOpenKey(portsKey.get(), name, KEY_READ, &portHandle, spooler_) != ERROR_SUCCESS) continue;
    Key port(*this, portHandle);
    PortConfig config;
    config.name.assign(name, length);
    config.protocol = port.number(u"Protocol");
    config.version = port.number(u"Version");
    config.hostName = port.text(u"HostName");
    config.ipAddress = port.text(u"IPAddress");
    config.portNumber = port.number(u"PortNumber");
    config.queue = port.text(u"Queue");
    config.snmpCommunity = port.text(u"SNMP Community");
    config.snmpEnabled = port.number(u"SNMP Enabled");
    config.snmpIndex = port.number(u"SNMP Index");
    config.doubleSpool = port.number(u"Double Spool");
    if (isUsable(config)) ports.push_back(std::move(config));
  }
  return ports;
}

LONG PortStore::save(const PortConfig& c) const {
  if (!reg_.fpCreateKey || !reg_.fpSetValue || !reg_.fpCloseKey) return ERROR_INVALID_FUNCTION;
  HANDLE handle = nullptr;
  DWORD disposition = 0;
  const std::u16string path = std::u16string(kPortsKey) + u"\\" + c.name;
  // Creating a key that exists opens it, so one path serves both new and changed ports.
  LONG status = reg_.fpCreateKey(root_, path.c_str(), REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &handle,
                                 &disposition, spooler_);
  if (status != ERROR_SUCCESS) return status;
  Key port(*this, handle);
  // All ten writes are tried in this order even after one fails; the first failure is returned and
  // the values already written stay.
  const LONG results[] = {
      port.setNumber(u"Protocol", c.protocol),
      port.setNumber(u"Version", c.version),
      port.setText(u"HostName", c.hostName),
      port.setText(u"IPAddress", c.ipAddress),
      port.setNumber(u"PortNumber", c.portNumber),
      port.setText(u"Queue", c.queue),
      port.setText(u"SNMP Community", c.snmpCommunity),
      port.setNumber(u"SNMP Enabled", c.snmpEnabled),
      port.setNumber(u"SNMP Index", c.snmpIndex),
      port.setNumber(u"Double Spool", c.doubleSpool),
  };
  for (LONG result : results)
    if (result != ERROR_SUCCESS) return result;
  return ERROR_SUCCESS;
}

LONG PortStore::remove(const std::u16string& name) const {
  if (!reg_.fpOpenKey || !reg_.fpDeleteKey || !reg_.fpCloseKey) return ERROR_INVALID_FUNCTION;
  HANDLE handle = nullptr;
  LONG status = reg_.fpOpenKey(root_, kPortsKey, KEY_ALL_ACCESS, &handle, spooler_);
  if (status != ERROR_SUCCESS) return status;
  Key portsKey(*this, handle);
  return reg_.fpDeleteKey(portsKey.get(), name.c_str(), spooler_);
}

}  // namespace tcpmon
