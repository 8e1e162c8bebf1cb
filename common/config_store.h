// The configuration store: the values of the product's root key, its servers,
// installed models and driver packages, and the tag that marks a spooler
// printer as the printer of a queue. Every read and write goes through the
// registry helpers (64-bit view first; a missing value reads as 0 or empty
// text; setters need their key to exist). Nothing here keeps state but the
// several-servers flag.
//
// A queue UUID, server, model, package or printer name that is empty or holds
// a backslash, or that would make a key path longer than 255 units, names no
// key: getters give empty text, 0 or false, setters fail.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// Values of HKEY_LOCAL_MACHINE "SOFTWARE\Velmora".
std::u16string getDefaultServer();
std::u16string getInstallDir();
std::u16string getLocaleNameSetting();
uint16_t getClientMode();          // low 16 bits of "ClientMode"
uint16_t getServerPrintTimeout();  // low 16 bits of "ServerPrintTimeout"
DWORD getTrayIconMode();
bool getShowTrayMenuLogout();
bool getShowTrayMenuSelfService();
bool getShowTrayMenuStartSearchTool();
bool getShowTrayMenuClientBilling();
bool getClientBillingBrowse();
std::u16string getClientBillingDefaultTime();
bool getBackupPrinters();
bool getReInstallPrinters();
DWORD getFollowPrintListMaxSize();
DWORD getFollowPrintListMaxDays();
bool isServiceConfigured();   // "ServiceConfigured" is 2
bool setServiceConfigured();  // writes 2
std::u16string getMigrationDefaultPrinterUuid();
bool setMigrationDefaultPrinterUuid(const std::u16string& queueUuid);

// The computer identity: "clientUniqueId" names another root value that holds
// it; empty when "clientUniqueId" is empty or "NONE".
std::u16string getClientUniqueId();

// The per-user value of HKEY_CURRENT_USER when not empty, else the machine's.
std::u16string getPlainTextAuthDomain();

// Windows' own identity of this computer (HKLM "SOFTWARE\Microsoft\Cryptography").
std::u16string getMachineGuid();

// Values of HKEY_CURRENT_USER "SOFTWARE\Velmora" (the setters need that key).
bool setActiveServer(const std::u16string& server);
std::u16string getActiveServer();  // the user's server when it exists, else "DefaultServer"
std::u16string getMigratedDefaultPrinterUuid();
bool setMigratedDefaultPrinterUuid(const std::u16string& queueUuid);
std::u16string getBackupDefaultPrinterName();
bool setBackupDefaultPrinterName(const std::u16string& printerName);
// A default printer chosen by queue UUID (isUuid) or by printer name; the
// other of the two values is emptied first. The result is the second write's.
bool setUserDefaultPrinter(const std::u16string& text, bool isUuid);
std::u16string getUserDefaultPrinter(bool& isUuid);

// Servers: the subkeys of "SOFTWARE\Velmora\Servers".
void listServers(std::vector<std::u16string>& names);
void flagMultipleServers();  // sets the several-servers flag for more than one server key
bool hasSeveralServers();
std::u16string getServerIp(const std::u16string& server);
DWORD getServerPort(const std::u16string& server);  // callers use the low 16 bits
std::u16string getServerName(const std::u16string& server);
bool serverExists(const std::u16string& server);  // its "ip" is not empty

// The server of a queue: its "ServerUUID" when that server exists; else, with
// one server configured, "DefaultServer"; with several, the "ServerUUID" as read.
std::u16string getServerForQueue(const std::u16string& queueUuid);
std::u16string getQueueServerUuid(const std::u16string& queueUuid);
bool setQueueServerUuid(const std::u16string& queueUuid, const std::u16string& serverUuid);
std::u16string getQueueServerIp(const std::u16string& queueUuid);
uint16_t getQueueServerPort(const std::u16string& queueUuid);
std::u16string getQueueServerConfigUuid(const std::u16string& queueUuid);

// Installed models and driver packages.
void listInstalledModels(std::vector<std::u16string>& models);
std::u16string getInstalledModelDriverPackage(const std::u16string& model);
bool findDriverPackageForModel(const std::u16string& model, std::string& package);  // package as UTF-8
std::u16string getQueueDriverPackage(const std::u16string& queueUuid);
bool setInstalledModelDriverPackage(const std::u16string& model, const std::u16string& package);
bool deleteInstalledModelKey(const std::u16string& model);
void listDriverPackages(std::vector<std::u16string>& packages);
bool getDriverPackageFileName(const std::u16string& package, std::u16string& fileName);
bool setDriverPackageFileName(const std::u16string& package, const std::u16string& fileName);
bool deleteDriverPackageKey(const std::u16string& package);

// Printers and their queues. The tag "VelmoraUUID" in a printer's spooler key
// is the fast path; a printer without it is matched by the queues'
// "currentLocalName" (exactly, letter case included) and tagged on the way.
std::u16string getQueueUuidForPrinter(const std::u16string& printerName);
std::u16string findQueueByPrinterName(const std::u16string& printerName);
bool isQueuePrinter(const std::u16string& printerName);
std::u16string findPrinterForQueue(const std::u16string& queueUuid);
std::u16string getQueuePrinterName(const std::u16string& queueUuid);
void removeQueueOfPrinter(const std::u16string& printerName);

// The spool folder of the product's port monitor, and of any monitor key
// (under HKEY_LOCAL_MACHINE): its "SpoolPath", where exactly
// "UseDefaultSpoolDirectory" stands for the spooler's default folder.
std::u16string getSpoolDirectory();
std::u16string readSpoolDirectoryFrom(const std::u16string& keyPath);
