/*
 * Checks what regReadConfig makes of the registry: which values it needs, which it defaults, how
 * it converts them and what a failed read leaves behind. The fixture writes a minimal working
 * configuration under kRoot and under the key of one server, a test changes some values, and
 * read() runs the function, checks its return value and hands the settings back. Tests that go
 * through several cases call SetUp again between them, because it rewrites the required values
 * that the case before changed or removed.
 */
#include "common/service_settings.h"

#include <fileapi.h>
#include <gtest/gtest.h>
#include <platform/paths.h>

#include <filesystem>
#include <functional>
#include <string>

#include "config_test_support.h"

namespace {

using config_keys::kRoot;

// Writes directly under kRoot. The address and port of a server live under
// configtest::serverKey(name) and need the configtest calls instead.
void setRootDword(const std::u16string& name, DWORD value) {
  configtest::setDword(HKEY_LOCAL_MACHINE, kRoot, name, value);
}
void setRootText(const std::u16string& name, const std::u16string& text) {
  configtest::setText(HKEY_LOCAL_MACHINE, kRoot, name, text);
}
// The tests name folders by Windows path, while std::filesystem needs the host path behind it. The
// mapping is dereferenced unchecked, so pass only paths that have a host location.
bool isFolder(const std::u16string& path) { return std::filesystem::is_directory(*platform::hostPath(path)); }

// Every test starts from the smallest configuration the service starts with.
class ServiceSettingsTest : public configtest::ConfigStoreTest {
 protected:
  // The base class goes first because it prepares the store the later lines write to. The jobs
  // folder has to exist, since a jobDataDir naming a missing folder fails the read. The result of
  // CreateDirectoryW is ignored, so a second SetUp in one test may find the folder already there.
  void SetUp() override {
    ConfigStoreTest::SetUp();
    CreateDirectoryW(u"C:\\jobs", nullptr);
    setRootDword(u"ClientPort", 7627);
    setRootText(u"jobDataDir", u"C:\\jobs");
    // This name selects the server key that the next line fills, and serverAddress and serverPort
    // are read from that key.
    setRootText(u"DefaultServer", u"main");
    configtest::addServer(u"main", u"print.example", 7626);
  }

  // A wrong return value is recorded without ending the test, and the settings are returned either
  // way. Each call starts from a new ServiceSettings, so nothing carries over from an earlier
  // read.
  ServiceSettings read(bool expected = true) {
    ServiceSettings settings;
    EXPECT_EQ(regReadConfig(settings), expected);
    return settings;
  }
};

TEST_F(ServiceSettingsTest, TheRequiredValuesAloneGiveEveryDefault) {
  const ServiceSettings s = read();
  EXPECT_EQ(s.clientPort, 7627);
  EXPECT_EQ(s.jobDataDir, "C:\\jobs");
  EXPECT_EQ(s.defaultServer, u"main");
  EXPECT_EQ(s.serverAddress, "print.example");
  EXPECT_EQ(s.serverPort, 7626);

  EXPECT_EQ(s.rawListenPort, 0);
  EXPECT_EQ(s.handoffPort, 0);
  EXPECT_EQ(s.testPrintInterval, 0u);
  EXPECT_EQ(s.testPrintQueueUuid, u"TEST");
  // The folder used without a DriverDirectory value is the same one the CommonAppDataFolder
  // keyword gives, and the read itself creates it.
  EXPECT_EQ(s.driverDirectory, u"C:\\ProgramData\\Velmora\\Velmora Client\\driverpackages");
  EXPECT_TRUE(isFolder(s.driverDirectory));
  EXPECT_EQ(s.tempDir, u"C:\\Windows\\Temp\\");
  EXPECT_EQ(s.localeName, u"");
  EXPECT_EQ(s.pipeSddl, u"");
  EXPECT_EQ(s.printSendTimeout, 3600u);
  EXPECT_EQ(s.printLprProtocolSendTimeout, 30u);
  EXPECT_EQ(s.printLprProtocolReceiveTimeout, 30u);
  EXPECT_EQ(s.printCloseSocketTimeout, 10u);
  EXPECT_FALSE(s.logError || s.logWarning || s.logInformational || s.crashTest || s.bidiPort);
  EXPECT_EQ(s.mdumpType, 0);
}

TEST_F(ServiceSettingsTest, EverySettingIsReadFromItsValue) {
  // All values are stored before one single read, so a row that picked up its neighbour's value
  // would show wherever the numbers differ.
  const std::pair<const char16_t*, DWORD> numbers[] = {
      {u"preInstallExec", 1},
      {u"postInstallExec", 1},
      {u"preInstallExecTimeout", 0xFFFFFFFE},
      {u"postInstallExecTimeout", 60},
      {u"RAWListenPort", 9100},
      {u"ClientMode", 2},
      {u"RedundancyMode", 3},
      {u"Unattended", 1},
      {u"HandoffPort", 7700},
      {u"ServerReplyTimeout", 45},
      {u"HandOverPreference", 2},
      {u"RemoveLocalPrinterRights", 5},
      {u"LogError", 1},
      {u"LogWarning", 1},
      {u"LogInformational", 1},
      {u"Retries", 4},
      {u"HandoverGetAck", 1},
      {u"MdumpType", 2},
      {u"CrashTest", 1},
      {u"RequestGuestPrint", 1},
      {u"bidiPort", 1},
      {u"bidiPortLoopback", 1},
      {u"revertToUuidPorts", 1},
      {u"bidiPortOnFollowPrint", 1},
  };
  for (const auto& [name, value] : numbers) setRootDword(name, value);
  setRootText(u"LocaleName", u"auto");
  setRootText(u"pipeSDDL", u"D:(A;;GA;;;WD)");
  setRootText(u"productVersion", u"5.2");
  setRootText(u"printDivertTargetDirectory", u"C:\\divert");
  setRootText(u"alwaysSendDriverID", u"driver-\u00e9");
  setRootText(u"alwaysSendConfigID", u"config-1");
  setRootText(u"testPrintQueueUUID", u"q-test");
  setRootText(u"TempDir", u"D:\\temp\\");

  const ServiceSettings s = read();
  EXPECT_TRUE(s.preInstallExec && s.postInstallExec);
  // The stored DWORD is taken as a signed number: 0xFFFFFFFE is 4294967294, and less 2^32 that is
  // -2.
  EXPECT_EQ(s.preInstallExecTimeout, -2);
  EXPECT_EQ(s.postInstallExecTimeout, 60);
  EXPECT_EQ(s.rawListenPort, 9100);
  EXPECT_EQ(s.clientMode, 2);
  EXPECT_EQ(s.redundancyMode, 3);
  EXPECT_EQ(s.unattended, 1);
  EXPECT_EQ(s.handoffPort, 7700);
  EXPECT_EQ(s.serverReplyTimeout, 45);
  EXPECT_EQ(s.handOverPreference, 2);
  EXPECT_EQ(s.removeLocalPrinterRights, 5u);
  EXPECT_TRUE(s.logError && s.logWarning && s.logInformational);
  EXPECT_EQ(s.retries, 4);
  EXPECT_EQ(s.handoverGetAck, 1);
  EXPECT_EQ(s.mdumpType, 2);
  // CrashTest holds here only because MdumpType is 2; with 0xFFFFFFFF it would be dropped.
  EXPECT_TRUE(s.crashTest && s.requestGuestPrint && s.bidiPort && s.bidiPortLoopback && s.revertToUuidPorts &&
              s.bidiPortOnFollowPrint);
  EXPECT_EQ(s.localeName, u"auto");
  EXPECT_EQ(s.pipeSddl, u"D:(A;;GA;;;WD)");
  EXPECT_EQ(s.productVersion, u"5.2");
  EXPECT_EQ(s.printDivertTargetDirectory, u"C:\\divert");
  // The driver and config IDs are kept as UTF-8, so the one UTF-16 unit U+00E9 becomes the two
  // bytes C3 A9.
  EXPECT_EQ(s.alwaysSendDriverId, "driver-\xc3\xa9");
  EXPECT_EQ(s.alwaysSendConfigId, "config-1");
  EXPECT_EQ(s.testPrintQueueUuid, u"q-test");
  EXPECT_EQ(s.tempDir, u"D:\\temp\\");
}

// One stored value and what the read makes of it.
struct Derived {
  const char16_t* name;
  DWORD stored;
  // Widened to 64 bits so that fields of different width and sign fit one table. A signed -1 is
  // sign-extended to all ones, which is why the MdumpType row casts its expected -1.
  std::function<uint64_t(const ServiceSettings&)> setting;
  uint64_t expected;
};

TEST_F(ServiceSettingsTest, DerivedValues) {
  // Ports keep 16 bits, so 0x10000 + 9100 gives 9100, and HandOverPreference keeps 8, so 257 gives
  // 1. An interval of 5 seconds becomes 5000 ms, while 5000000 seconds would be 5000000000 ms,
  // above the 32-bit limit of 4294967295, and is held there. For the time-outs, 0xFFFFFFFF turns
  // into 0.
  const Derived cases[] = {
      {u"ClientPort", 70000, [](auto& s) { return s.clientPort; }, 4464},  // the low 16 bits
      {u"RAWListenPort", 0x10000 + 9100, [](auto& s) { return s.rawListenPort; }, 9100},
      {u"HandoffPort", 0x10000, [](auto& s) { return s.handoffPort; }, 0},
      {u"ClientMode", 0x10001, [](auto& s) { return s.clientMode; }, 1},
      {u"HandOverPreference", 256, [](auto& s) { return s.handOverPreference; }, 0},
      {u"HandOverPreference", 257, [](auto& s) { return s.handOverPreference; }, 1},
      {u"testPrintInterval", 5, [](auto& s) { return s.testPrintInterval; }, 5000},
      // Held at the longest interval rather than wrapped round to a short one.
      {u"testPrintInterval", 5000000, [](auto& s) { return s.testPrintInterval; }, 0xFFFFFFFF},
      {u"PrintSendTimeout", 0xFFFFFFFF, [](auto& s) { return s.printSendTimeout; }, 0},
      {u"PrintSendTimeout", 120, [](auto& s) { return s.printSendTimeout; }, 120},
      {u"PrintLPRProtocolSendTimeout", 0xFFFFFFFF, [](auto& s) { return s.printLprProtocolSendTimeout; }, 0},
      {u"PrintLPRProtocolReceiveTimeout", 7, [](auto& s) { return s.printLprProtocolReceiveTimeout; }, 7},
      {u"PrintCloseSocketTimeout", 0xFFFFFFFF, [](auto& s) { return s.printCloseSocketTimeout; }, 0},
      {u"MdumpType", 0xFFFFFFFF, [](auto& s) { return s.mdumpType; }, static_cast<uint64_t>(-1)},
  };
  for (const auto& c : cases) {
    // Puts ClientPort back after the first row and keeps the required values in place for each
    // read.
    SetUp();
    setRootDword(c.name, c.stored);
    // The name is narrowed character by character for the failure message, which works because the
    // names are plain ASCII.
    EXPECT_EQ(c.setting(read()), c.expected)
        << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)) << " " << c.stored;
  }
}

// With both values present the result is 250, not the 5000 that 5 seconds would give.
TEST_F(ServiceSettingsTest, TestPrintIntervalInMillisecondsComesFirst) {
  setRootDword(u"testPrintIntervalms", 250);
  setRootDword(u"testPrintInterval", 5);
  EXPECT_EQ(read().testPrintInterval, 250u);
}

// A MdumpType of 0xFFFFFFFF reads as -1, and the stored CrashTest of 1 is then ignored.
TEST_F(ServiceSettingsTest, WithoutCrashDumpsThereIsNoCrashTest) {
  setRootDword(u"MdumpType", 0xFFFFFFFF);
  setRootDword(u"CrashTest", 1);
  EXPECT_FALSE(read().crashTest);
}

TEST_F(ServiceSettingsTest, DriverFolderIsCreatedWithItsParents) {
  setRootText(u"DriverDirectory", u"C:\\Drivers\\Packages\\Here");
  EXPECT_EQ(read().driverDirectory, u"C:\\Drivers\\Packages\\Here");
  EXPECT_TRUE(isFolder(u"C:\\Drivers\\Packages\\Here"));
  EXPECT_EQ(read().driverDirectory, u"C:\\Drivers\\Packages\\Here");  // and found the next time

  setRootText(u"DriverDirectory", u"CommonAppDataFolder");
  EXPECT_EQ(read().driverDirectory, u"C:\\ProgramData\\Velmora\\Velmora Client\\driverpackages");
  // Any other spelling is a folder name, and a relative one cannot be made.
  setRootText(u"DriverDirectory", u"commonAppDataFolder");
  // The read fails as a whole when the driver folder cannot be made; it does not fall back to the
  // default folder.
  read(false);
}

// The keyword is compared with case. Another spelling is kept as a folder name, and unlike the
// driver folder it does not fail the read although it is relative.
TEST_F(ServiceSettingsTest, TempFolderKeywordIsExact) {
  setRootText(u"TempDir", u"UseDefaultTempDirectory");
  EXPECT_EQ(read().tempDir, u"C:\\Windows\\Temp\\");
  setRootText(u"TempDir", u"usedefaulttempdirectory");
  EXPECT_EQ(read().tempDir, u"usedefaulttempdirectory");
}

TEST_F(ServiceSettingsTest, ReadFailsWithoutARequiredValue) {
  const std::pair<std::u16string, std::u16string> removed[] = {
      {kRoot, u"ClientPort"},
      {kRoot, u"jobDataDir"},
      {kRoot, u"DefaultServer"},
      {configtest::serverKey(u"main"), u"ip"},
      {configtest::serverKey(u"main"), u"port"},
  };
  // SetUp restores what the round before removed, so each read lacks exactly one value. The ASSERT
  // catches a key or name that was not there to delete, which would otherwise prove nothing.
  for (const auto& [key, name] : removed) {
    SetUp();
    ASSERT_TRUE(regDeleteValue(HKEY_LOCAL_MACHINE, key, name));
    read(false);
  }
}

TEST_F(ServiceSettingsTest, APortWhoseLow16BitsAreZeroCountsAsMissing) {
  setRootDword(u"ClientPort", 0x10000);
  read(false);
  // Restores ClientPort to 7627, so that the second failure can come only from the server's port.
  SetUp();
  configtest::setDword(HKEY_LOCAL_MACHINE, configtest::serverKey(u"main"), u"port", 65536);
  read(false);
}

TEST_F(ServiceSettingsTest, AServerAddressThatIsNotValidTextFailsTheRead) {
  // A high surrogate without its partner has no UTF-8 form, and serverAddress is a narrow string
  // that needs the conversion.
  const std::u16string unpaired(1, char16_t{0xD800});
  configtest::setText(HKEY_LOCAL_MACHINE, configtest::serverKey(u"main"), u"ip", u"print" + unpaired);
  read(false);
}

TEST_F(ServiceSettingsTest, AJobFolderWithoutAShortFormFails) {
  setRootText(u"jobDataDir", u"C:\\no such folder");
  read(false);
}

// The read fills the caller's structure as it goes and undoes nothing on failure. With the whole
// root gone it stops at the missing ClientPort: preInstallExec has already been overwritten with
// false, while the queue name and the time-out, which come later, keep the caller's values. After
// a false return the structure is therefore a mixture.
TEST_F(ServiceSettingsTest, AFailedReadLeavesTheLaterSettingsAsTheCallerHadThem) {
  ASSERT_TRUE(regDeleteTree(HKEY_LOCAL_MACHINE, kRoot));
  ServiceSettings settings;
  settings.preInstallExec = true;
  settings.testPrintQueueUuid = u"caller's";
  settings.printSendTimeout = 77;
  EXPECT_FALSE(regReadConfig(settings));
  EXPECT_FALSE(settings.preInstallExec);  // read before the failing row
  EXPECT_EQ(settings.clientPort, 0);
  EXPECT_EQ(settings.testPrintQueueUuid, u"caller's");
  EXPECT_EQ(settings.printSendTimeout, 77u);
}

}  // namespace
