#include "common/service_settings.h"

#include <fileapi.h>
#include <shlobj.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>

#include "common/config_keys.h"
#include "common/config_store.h"
#include "common/product.h"
#include "common/registry_helpers.h"
#include "common/string_helpers.h"

namespace {

// Buffers for the folders Windows gives: 520 units, so a path of at most 519.
constexpr DWORD kFolderBufferLength = 520;

constexpr DWORD kNoTimeout = 0xFFFFFFFF;

DWORD readDword(const char16_t* name) { return regGetDword(HKEY_LOCAL_MACHINE, config_keys::kRoot, name); }
bool readSwitch(const char16_t* name) { return readDword(name) != 0; }
int32_t readSigned(const char16_t* name) { return static_cast<int32_t>(readDword(name)); }
uint16_t readPort(const char16_t* name) { return static_cast<uint16_t>(readDword(name)); }
std::u16string readText(const char16_t* name) { return regGetString(HKEY_LOCAL_MACHINE, config_keys::kRoot, name); }
std::string readTextUtf8(const char16_t* name) {
  return regGetStringUtf8(HKEY_LOCAL_MACHINE, config_keys::kRoot, name);
}

// "testPrintIntervalms", else "testPrintInterval" seconds in milliseconds,
// held at the largest interval a DWORD can carry rather than wrapping.
uint32_t readTestPrintInterval() {
  DWORD milliseconds = readDword(u"testPrintIntervalms");
  if (milliseconds != 0) return milliseconds;
  const uint64_t fromSeconds = uint64_t{readDword(u"testPrintInterval")} * 1000;
  return static_cast<uint32_t>(std::min<uint64_t>(fromSeconds, std::numeric_limits<uint32_t>::max()));
}

// A time-out in seconds: 0xFFFFFFFF means none (0), a missing value the default.
uint32_t readTimeout(const char16_t* name, uint32_t defaultSeconds) {
  DWORD seconds = readDword(name);
  if (seconds == kNoTimeout) return 0;
  return seconds == 0 ? defaultSeconds : seconds;
}

// UTF-8 of a text from the registry; nothing for text that is not valid UTF-16.
std::optional<std::string> utf8Of(const std::u16string& text) {
  try {
    return wideToUtf8(text);
  } catch (const std::range_error&) {
    return std::nullopt;
  }
}

// The short form of an existing folder, in UTF-8; nothing when Windows has
// none for it or it does not fit the buffer.
std::optional<std::string> shortFormOf(const std::u16string& folder) {
  WCHAR buffer[kFolderBufferLength];
  DWORD length = GetShortPathNameW(folder.c_str(), buffer, kFolderBufferLength);
  if (length == 0 || length >= kFolderBufferLength) return std::nullopt;
  return utf8Of(std::u16string(buffer, length));
}

std::optional<std::u16string> defaultDriverDirectory() {
  WCHAR appData[MAX_PATH];
  if (SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData) != S_OK)
    return std::nullopt;
  return std::u16string(appData) + u"\\" + product::kMakerFolder + u"\\Velmora Client\\driverpackages";
}

// The configured driver folder, or the default one for an empty text or the
// exact word "CommonAppDataFolder"; created with its parents either way.
std::optional<std::u16string> readDriverDirectory() {
  std::u16string folder = readText(u"DriverDirectory");
  if (folder.empty() || folder == u"CommonAppDataFolder") {
    auto fallback = defaultDriverDirectory();
    if (!fallback) return std::nullopt;
    folder = *fallback;
  }
  int result = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  if (result != ERROR_SUCCESS && result != ERROR_FILE_EXISTS && result != ERROR_ALREADY_EXISTS) return std::nullopt;
  return folder;
}

std::optional<std::u16string> readTempDir() {
  std::u16string folder = readText(u"TempDir");
  if (!folder.empty() && folder != u"UseDefaultTempDirectory") return folder;
  WCHAR buffer[kFolderBufferLength];
  DWORD length = GetTempPathW(kFolderBufferLength, buffer);
  if (length == 0 || length >= kFolderBufferLength) return std::nullopt;
  return std::u16string(buffer, length);
}

}  // namespace

bool regReadConfig(ServiceSettings& s) {
  s.preInstallExec = readSwitch(u"preInstallExec");
  s.postInstallExec = readSwitch(u"postInstallExec");
  s.preInstallExecTimeout = readSigned(u"preInstallExecTimeout");
  s.postInstallExecTimeout = readSigned(u"postInstallExecTimeout");

  // A port whose low 16 bits are 0 cannot be listened on: as good as missing.
  s.clientPort = readPort(u"ClientPort");
  if (s.clientPort == 0) return false;
  s.rawListenPort = readPort(u"RAWListenPort");
  s.testPrintInterval = readTestPrintInterval();
  s.testPrintQueueUuid = readText(u"testPrintQueueUUID");
  if (s.testPrintQueueUuid.empty()) s.testPrintQueueUuid = u"TEST";

  std::u16string jobDataDir = readText(u"jobDataDir");
  if (jobDataDir.empty()) return false;
  auto shortJobDataDir = shortFormOf(jobDataDir);
  if (!shortJobDataDir) return false;
  s.jobDataDir = *shortJobDataDir;

  auto driverDirectory = readDriverDirectory();
  if (!driverDirectory) return false;
  s.driverDirectory = *driverDirectory;
  auto tempDir = readTempDir();
  if (!tempDir) return false;
  s.tempDir = *tempDir;
  s.localeName = getLocaleNameSetting();

  s.defaultServer = getDefaultServer();
  if (s.defaultServer.empty()) return false;
  auto serverAddress = utf8Of(getServerIp(s.defaultServer));
  if (!serverAddress || serverAddress->empty()) return false;
  s.serverAddress = *serverAddress;
  s.serverPort = static_cast<uint16_t>(getServerPort(s.defaultServer));
  if (s.serverPort == 0) return false;
  s.clientMode = getClientMode();

  s.redundancyMode = readSigned(u"RedundancyMode");
  s.unattended = readSigned(u"Unattended");
  s.handoffPort = readPort(u"HandoffPort");
  s.pipeSddl = readText(u"pipeSDDL");
  s.productVersion = readText(u"productVersion");
  s.serverReplyTimeout = readSigned(u"ServerReplyTimeout");
  s.printDivertTargetDirectory = readText(u"printDivertTargetDirectory");
  s.handOverPreference = static_cast<uint8_t>(readDword(u"HandOverPreference"));
  s.removeLocalPrinterRights = readDword(u"RemoveLocalPrinterRights");
  s.alwaysSendDriverId = readTextUtf8(u"alwaysSendDriverID");
  s.alwaysSendConfigId = readTextUtf8(u"alwaysSendConfigID");

  s.printSendTimeout = readTimeout(u"PrintSendTimeout", 3600);
  s.printLprProtocolSendTimeout = readTimeout(u"PrintLPRProtocolSendTimeout", 30);
  s.printLprProtocolReceiveTimeout = readTimeout(u"PrintLPRProtocolReceiveTimeout", 30);
  s.printCloseSocketTimeout = readTimeout(u"PrintCloseSocketTimeout", 10);

  s.logError = readSwitch(u"LogError");
  s.logWarning = readSwitch(u"LogWarning");
  s.logInformational = readSwitch(u"LogInformational");
  s.retries = readSigned(u"Retries");
  s.handoverGetAck = readSigned(u"HandoverGetAck");
  s.acceptServerCommandsFromAnyAddress = readDword(u"AcceptServerCommandsFromAnyAddress") == 1;
  s.mdumpType = readSigned(u"MdumpType");
  // With crash dumps off there is nothing to crash-test.
  s.crashTest = s.mdumpType != -1 && readSwitch(u"CrashTest");

  s.requestGuestPrint = readSwitch(u"RequestGuestPrint");
  s.bidiPort = readSwitch(u"bidiPort");
  s.bidiPortLoopback = readSwitch(u"bidiPortLoopback");
  s.revertToUuidPorts = readSwitch(u"revertToUuidPorts");
  s.bidiPortOnFollowPrint = readSwitch(u"bidiPortOnFollowPrint");
  return true;
}
