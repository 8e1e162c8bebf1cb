// The service's settings, read from the configuration store once, when the
// service object is made, and kept for its lifetime: a change takes effect at
// the next start.
#pragma once

#include <cstdint>
#include <string>

// One member per setting, in the order they are read. Each member is set as
// its value is read; when the read fails, the members after the failing one
// keep what the caller put in them.
struct ServiceSettings {
  bool preInstallExec = false;
  bool postInstallExec = false;
  int32_t preInstallExecTimeout = 0;   // seconds
  int32_t postInstallExecTimeout = 0;  // seconds
  uint16_t clientPort = 0;             // required
  uint16_t rawListenPort = 0;          // 0: no raw listener
  uint32_t testPrintInterval = 0;      // milliseconds
  std::u16string testPrintQueueUuid;
  std::string jobDataDir;          // required; UTF-8, the folder's short form
  std::u16string driverDirectory;  // created with all missing parents
  std::u16string tempDir;          // with its closing backslash
  std::u16string localeName;
  std::u16string defaultServer;  // required
  std::string serverAddress;     // required; the default server's "ip", UTF-8
  uint16_t serverPort = 0;       // required; the default server's "port"
  uint16_t clientMode = 0;
  int32_t redundancyMode = 0;
  int32_t unattended = 0;
  uint16_t handoffPort = 0;  // 0: no hand-off listener
  std::u16string pipeSddl;   // empty: the built-in default
  std::u16string productVersion;
  int32_t serverReplyTimeout = 0;  // seconds
  std::u16string printDivertTargetDirectory;
  uint8_t handOverPreference = 0;
  uint32_t removeLocalPrinterRights = 0;  // as stored; callers test != 0
  std::string alwaysSendDriverId;         // UTF-8
  std::string alwaysSendConfigId;         // UTF-8
  uint32_t printSendTimeout = 0;          // seconds
  uint32_t printLprProtocolSendTimeout = 0;
  uint32_t printLprProtocolReceiveTimeout = 0;
  uint32_t printCloseSocketTimeout = 0;
  bool logError = false;
  bool logWarning = false;
  bool logInformational = false;
  int32_t retries = 0;
  int32_t handoverGetAck = 0;
  // 1: server commands are taken from any peer address, for sites behind
  // address translation; otherwise only from the configured servers.
  bool acceptServerCommandsFromAnyAddress = false;
  int32_t mdumpType = 0;  // -1: no crash dumps
  bool crashTest = false;
  bool requestGuestPrint = false;
  bool bidiPort = false;
  bool bidiPortLoopback = false;
  bool revertToUuidPorts = false;
  bool bidiPortOnFollowPrint = false;
};

// Reads every setting from HKEY_LOCAL_MACHINE "SOFTWARE\Velmora" and the
// default server's key, applying each setting's default. False when a
// required value is missing (a port whose low 16 bits are 0 counts as
// missing), the job folder has no short form, or the driver or temporary
// folder cannot be had.
bool regReadConfig(ServiceSettings& settings);
