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

// Paths of the key tree, constant from the start so that any static may use them.
// Under HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER: the product's root key, as
// product::kRegistryRoot names it.
inline constexpr char16_t kRoot[] = u"SOFTWARE\\Velmora";
inline constexpr char16_t kQueues[] = u"SOFTWARE\\Velmora\\Queues";                     // HKLM: machine queue records
inline constexpr char16_t kServers[] = u"SOFTWARE\\Velmora\\Servers";                   // HKLM: one key per server
inline constexpr char16_t kInstalledModels[] = u"SOFTWARE\\Velmora\\InstalledModels";   // HKLM: printer models
inline constexpr char16_t kDriverPackages[] = u"SOFTWARE\\Velmora\\DriverPackages";     // HKLM: driver packages
inline constexpr char16_t kUserQueues[] = u"SOFTWARE\\Velmora\\VelmoraClient\\Queues";  // HKCU: per-user records

// Under HKEY_LOCAL_MACHINE, owned by Windows.
inline constexpr char16_t kPrinters[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers";  // a key per printer
inline constexpr char16_t kPortMonitor[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Velmora";
inline constexpr char16_t kCryptography[] = u"SOFTWARE\\Microsoft\\Cryptography";

// The value that tags a spooler printer with the UUID of its queue.
inline constexpr char16_t kPrinterTagValue[] = u"VelmoraUUID";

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
