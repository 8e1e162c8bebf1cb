// The key tree of the configuration store: where the installer, the server's
// instructions and the tools keep the system's configuration in the registry.
// Paths that carry a name from outside (a queue UUID, a server, a model, a
// package or a printer) are made here and only here, so that such a name can
// never address a key other than its own.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

namespace config_keys {

// Key paths are formed in a buffer of 256 UTF-16 units.
inline constexpr size_t kMaxKeyPathLength = 255;

// Paths of the key tree (not for use while statics are being initialised).
// Under HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER.
extern const std::u16string kRoot;             // "SOFTWARE\Velmora"
extern const std::u16string kQueues;           // HKLM: the machine queue records
extern const std::u16string kServers;          // HKLM: one key per server
extern const std::u16string kInstalledModels;  // HKLM: one key per printer model
extern const std::u16string kDriverPackages;   // HKLM: one key per driver package
extern const std::u16string kUserQueues;       // HKCU: the per-user queue records

// Under HKEY_LOCAL_MACHINE, owned by Windows.
extern const std::u16string kPrinters;     // the spooler's key of each printer
extern const std::u16string kPortMonitor;  // the product's port monitor
extern const std::u16string kCryptography;  // "SOFTWARE\Microsoft\Cryptography"

// The value that tags a spooler printer with the UUID of its queue.
extern const std::u16string kPrinterTagValue;  // "VelmoraUUID"

// A name that may become one key below a parent: not empty, without `\`
// (which would reach another key) and without NUL (which would cut the path).
bool isPlainKeyName(const std::u16string& name);

// parent + "\" + name, or nothing when the name is not a plain key name or the
// path would be longer than kMaxKeyPathLength. Every accessor treats nothing
// as a missing key.
std::optional<std::u16string> childKey(const std::u16string& parent, const std::u16string& name);

std::optional<std::u16string> serverKey(const std::u16string& server);
std::optional<std::u16string> installedModelKey(const std::u16string& model);
std::optional<std::u16string> driverPackageKey(const std::u16string& package);
std::optional<std::u16string> printerKey(const std::u16string& printerName);

// A queue's key: the machine record for HKEY_LOCAL_MACHINE, the per-user
// record for any other hive.
std::optional<std::u16string> queueKey(HKEY hive, const std::u16string& queueUuid);
std::optional<std::u16string> machineQueueKey(const std::u16string& queueUuid);
std::optional<std::u16string> restoreDataKey(const std::u16string& queueUuid);
std::optional<std::u16string> followPrintListKey(HKEY hive, const std::u16string& queueUuid);
std::optional<std::u16string> followPrintEntryKey(HKEY hive, const std::u16string& queueUuid, uint32_t index);

}  // namespace config_keys
