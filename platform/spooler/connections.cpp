// Each user's printer connections: printers of other print servers that the
// user has connected to, kept in the user's own registry as Windows keeps
// them (Printers\Connections\,,SERVER,PRINTER). There is no other print
// server on this machine root, so a connection carries what the user's
// registry holds of it.
#include <errhandlingapi.h>
#include <winerror.h>
#include <winreg.h>
#include <winspool.h>

#include "connections.h"

namespace platform::spooler {

constexpr char16_t kConnectionsKey[] = u"Printers\\Connections";

// "\\SERVER\PRINTER" <-> ",,SERVER,PRINTER"
std::u16string keyNameOf(const std::u16string& printerName) {
  // \\SRV\Laser gives ,,SRV,Laser. An empty result means the name has another form, as with \\SRV,
  // which has no printer part, or \\SRV\a\b, which has a separator too many.
  if (printerName.size() < 3 || printerName[0] != u'\\' || printerName[1] != u'\\') return u"";
  std::u16string key = u",," + printerName.substr(2);
  const size_t slash = key.find(u'\\');
  if (slash == std::u16string::npos || key.find(u'\\', slash + 1) != std::u16string::npos) return u"";
  key[slash] = u',';
  return key;
}

namespace {

std::u16string readText(HKEY key, const char16_t* value) {
  WCHAR text[512] = {};
  // One character is held back from the size, so the zeroed buffer still ends in a NUL when the
  // stored value has none. A value that does not fit fails the query and reads as empty.
  DWORD size = sizeof text - sizeof(WCHAR), type = 0;
  if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return u"";
  return text;
}

}  // namespace

std::vector<PrinterRecord> userPrinterConnections() {
  std::vector<PrinterRecord> connections;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kConnectionsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return connections;
  WCHAR name[512];
  for (DWORD i = 0;; ++i) {
    // RegEnumKeyExW overwrites the length with that of the name it returns, so it is set back to
    // the buffer's size for each round.
    DWORD length = 512;
    if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    const std::u16string keyName(name, length);
    // ",,SERVER,PRINTER"
    if (keyName.size() < 5 || keyName.compare(0, 2, u",,") != 0) continue;
    // For ,,SRV,Laser the search from 2 finds the comma at 5: the server is the 3 characters from
    // 2, the printer everything from 6.
    const size_t comma = keyName.find(u',', 2);
    if (comma == std::u16string::npos) continue;
    PrinterRecord r;
    r.shareName = keyName.substr(comma + 1);
    r.name = u"\\\\" + keyName.substr(2, comma - 2) + u"\\" + r.shareName;
    r.attributes = PRINTER_ATTRIBUTE_NETWORK;
    HKEY connection = nullptr;
    // A key that cannot be opened is still listed, with its port, driver and other texts left
    // empty.
    if (RegOpenKeyExW(key, keyName.c_str(), 0, KEY_READ, &connection) == ERROR_SUCCESS) {
      r.portName = readText(connection, u"Port");
      r.driverName = readText(connection, u"Printer Driver");
      r.location = readText(connection, u"Location");
      r.comment = readText(connection, u"Description");
      RegCloseKey(connection);
    }
    connections.push_back(std::move(r));
  }
  RegCloseKey(key);
  return connections;
}

}  // namespace platform::spooler

BOOL DeletePrinterConnectionW(LPWSTR name) {
  const std::u16string keyName = name ? platform::spooler::keyNameOf(name) : u"";
  // An empty key name has to stop here: the path built below would then name no single connection
  // but the key that holds them all, and the delete takes a whole tree.
  if (keyName.empty()) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  const LONG rc = RegDeleteTreeW(HKEY_CURRENT_USER, (std::u16string(platform::spooler::kConnectionsKey) + u"\\" +
                                                     keyName).c_str());
  if (rc != ERROR_SUCCESS) {
    SetLastError(rc == ERROR_FILE_NOT_FOUND ? ERROR_INVALID_PRINTER_NAME : static_cast<DWORD>(rc));
    return FALSE;
  }
  return TRUE;
}
