// The legacy configuration file: saved hives of a printer's data trees and a
// DEVMODE that goes in through a restart of the spooler, which runs here as
// the service "Spooler" of the service manager stand-in.
#include <gtest/gtest.h>
#include <platform/paths.h>
#include <platform/service_protocol.h>
#include <winsvc.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "client/huxservice/legacy_printer_config.h"
#include "client/huxservice/spooler_restart.h"
#include "client/huxservice/temporary_file.h"
#include "common/registry_helpers.h"
#include "printer_config_support.h"
#include "support/wait.h"

namespace {

using namespace configtest;
using namespace std::chrono_literals;

// How many times the spooler has been started by the service manager.
size_t spoolerStarts() {
  // The start made in SetUp is in this count too, so tests take it before an apply and compare the
  // difference.
  size_t starts = 0;
  for (const auto& status : platform::services::statusHistory(u"Spooler"))
    if (status.dwCurrentState == SERVICE_RUNNING) ++starts;
  return starts;
}

// Each test gets its own service manager with a running spooler, a printer "Source" whose settings
// go into the file, and a printer "Target" that receives them.
class LegacyConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    // The manager must be up before OpenSCManagerW, which connects to it.
    manager_ = std::make_unique<testsupport::ServiceManagerProcess>(10000, 10000);
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm, nullptr);
    // The quotes keep a path with spaces in one piece when the service manager splits the command
    // line.
    const std::u16string path = u"\"" + platform::windowsPath(SPOOLSV_PATH) + u"\"";
    spooler_ = CreateServiceW(scm, u"Spooler", u"Print Spooler", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                              SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr, nullptr,
                              nullptr, nullptr);
    CloseServiceHandle(scm);
    ASSERT_NE(spooler_, nullptr);
    // StartServiceW can return while the service is still starting. Waiting for RUNNING also puts
    // this start into the history before a test takes its first count.
    ASSERT_TRUE(StartServiceW(spooler_, 0, nullptr));
    ASSERT_TRUE(waitUntilRunning());

    printertest::addPrinter(u"Source");
    printertest::addPrinter(u"Target", u"LPT1:");
    setData(u"Source", u"PrinterDriverData", dword(u"Tray", 2));
    // A value in a subkey shows whether the tree is restored in full depth.
    setData(u"Source", u"PrinterDriverData\\Finisher", dword(u"Staple", 1));
    setData(u"Source", u"DsDriver", dword(u"printColor", 1));
    // Values that Source does not have: a restore that merged the hive instead of replacing the
    // tree would leave them behind, and the trees would not compare equal.
    setData(u"Target", u"PrinterDriverData", dword(u"Stale", 9));
    setData(u"Target", u"DsDriver", dword(u"Stale", 9));
  }

  void TearDown() override {
    // The spooler ends before its manager does, as at a shutdown.
    SERVICE_STATUS status{};
    // If the setup stopped early or the spooler is not running, there is no stop to wait for and
    // the cleanup goes straight on.
    if (spooler_ && ControlService(spooler_, SERVICE_CONTROL_STOP, &status)) waitForState(SERVICE_STOPPED);
    if (spooler_) CloseServiceHandle(spooler_);
    manager_.reset();
  }

  // Polls until the state is reached and returns false when the time is up; a failed query counts
  // as not there yet.
  bool waitForState(DWORD state) {
    SERVICE_STATUS status{};
    return testsupport::eventually(
        [&] { return QueryServiceStatus(spooler_, &status) && status.dwCurrentState == state; });
  }
  bool waitUntilRunning() { return waitForState(SERVICE_RUNNING); }

  // The saved hive of one of the source printer's trees.
  std::vector<BYTE> savedTree(const char16_t* tree) {
    auto file = TemporaryFile::create();
    EXPECT_TRUE(file && DeleteFileW(file->path().c_str()));  // RegSaveKeyW makes the file itself
    HKEY key = nullptr;
    const std::u16string path = std::u16string(config_keys::kPrinters) + u"\\Source\\" + tree;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegSaveKeyW(key, file->path().c_str(), nullptr), ERROR_SUCCESS);
    RegCloseKey(key);
    return *file->read();
  }

  // A header without 0xFF, the marker, the sizes, both hives and the DEVMODE.
  std::vector<BYTE> legacyFile(const std::vector<BYTE>& devMode) {
    // With the 23 byte header, the marker is at offset 23, the two sizes at 24 and 28, and the
    // first hive at 32, which the tests below write as 23 + 9. The DEVMODE has no size of its own:
    // it is whatever follows the second hive, and may be empty.
    const auto pdd = savedTree(u"PrinterDriverData");
    const auto ds = savedTree(u"DsDriver");
    pipecodec::PipeWriter w;
    w.bytes("legacy printer settings", 23).u8(0xFF).u32(static_cast<uint32_t>(pdd.size()));
    w.u32(static_cast<uint32_t>(ds.size())).bytes(pdd.data(), pdd.size()).bytes(ds.data(), ds.size());
    w.bytes(devMode.data(), devMode.size());
    return w.take();
  }

  // The temporary file object has to live through the call, as the apply opens the file by its
  // path. False can also mean that this file could not be written.
  bool apply(const std::vector<BYTE>& file, bool preferencesOnly) {
    auto written = TemporaryFile::holding(file.data(), file.size());
    return written && applyLegacyPrinterConfigFile(written->path(), u"Target", preferencesOnly);
  }

  std::unique_ptr<testsupport::ServiceManagerProcess> manager_;
  SC_HANDLE spooler_ = nullptr;
};

TEST_F(LegacyConfig, TheHivesAndTheDevmodeOfAnotherPrinterAreApplied) {
  const auto file = legacyFile(withCopies(devModeOf(u"Source"), 6));
  const size_t startsBefore = spoolerStarts();
  ASSERT_TRUE(apply(file, false));
  // One restart serves the whole apply, however many parts the file has.
  EXPECT_EQ(spoolerStarts(), startsBefore + 1);
  EXPECT_EQ(dataOf(u"Target", kPrinterDriverDataTree), dataOf(u"Source", kPrinterDriverDataTree));
  EXPECT_EQ(dataOf(u"Target", kDsDriverTree), dataOf(u"Source", kDsDriverTree));
  EXPECT_EQ(copiesOf(u"Target"), 6);
}

// The new printer gets no data here, so there is no DsDriver tree for the second hive to go into.
// The apply still succeeds and must not fill one in. With no DEVMODE in the file, the result rests
// on the hives alone.
TEST_F(LegacyConfig, ATreeThePrinterDoesNotHaveCountsAsRestored) {
  printertest::addPrinter(u"Bare", u"LPT2:");
  const auto file = legacyFile({});
  auto written = TemporaryFile::holding(file.data(), file.size());
  ASSERT_TRUE(written && applyLegacyPrinterConfigFile(written->path(), u"Bare", false));
  EXPECT_TRUE(dataOf(u"Bare", kDsDriverTree).empty());
}

TEST_F(LegacyConfig, PreferencesOnlyRestoresNoHiveButStillTheDevmode) {
  // This holds the "Stale" value, which a restored hive would have removed.
  const auto before = dataOf(u"Target", kPrinterDriverDataTree);
  const size_t startsBefore = spoolerStarts();
  ASSERT_TRUE(apply(legacyFile(withCopies(devModeOf(u"Source"), 3)), true));
  EXPECT_EQ(spoolerStarts(), startsBefore + 1);
  EXPECT_EQ(dataOf(u"Target", kPrinterDriverDataTree), before);
  EXPECT_EQ(copiesOf(u"Target"), 3);
}

TEST_F(LegacyConfig, AFileWhoseMarkerOrSizesAreOutOfPlaceChangesNothing) {
  const auto good = legacyFile(withCopies(devModeOf(u"Source"), 6));
  // 9000 bytes before the marker put it too far in to be accepted, although all that follows it is
  // in order.
  const std::string longHeader(9000, 'h');
  const auto lateMarker =
      pipecodec::PipeWriter().bytes(longHeader.data(), longHeader.size()).bytes(good.data() + 23, good.size() - 23).take();
  auto hiveTooLong = good;
  // Offset 24 is the first hive's size. The value is the largest signed 32-bit number, far past
  // the end of the file, so adding it to an offset in 32 signed bits would overflow.
  const uint32_t huge = 0x7FFFFFFF;
  std::memcpy(hiveTooLong.data() + 24, &huge, 4);
  auto cutInsideHive = good;
  // Leaves 132 bytes: the header, the marker, both sizes and the first 100 bytes of a hive that is
  // longer by its own size field.
  cutInsideHive.resize(23 + 9 + 100);
  // Two bytes follow the marker where the sizes need eight.
  const std::vector<BYTE> markerAtTheEnd = {'a', 'b', 0xFF, 1, 0};
  const auto before = everythingAnApplyTouches();
  const size_t startsBefore = spoolerStarts();
  for (const auto& file : {lateMarker, hiveTooLong, cutInsideHive, markerAtTheEnd}) {
    EXPECT_FALSE(apply(file, false));
    EXPECT_EQ(everythingAnApplyTouches(), before);
  }
  // The files are refused before the spooler is touched, so a bad file costs no restart.
  EXPECT_EQ(spoolerStarts(), startsBefore);
  EXPECT_FALSE(applyLegacyPrinterConfigFile(u"C:\\Windows\\Temp\\missing.cfg", u"Target", false));
}

TEST_F(LegacyConfig, ADamagedHiveFailsTheApplyAndLeavesItsTree) {
  auto file = legacyFile({});
  // Offset 32. The sizes still fit the file, so it passes the layout checks and the failure comes
  // from restoring the hive itself.
  file[23 + 9] = 'X';  // the first hive's form mark
  const auto before = dataOf(u"Target", kPrinterDriverDataTree);
  // One failed hive makes the result false but does not stop the rest, so false does not mean that
  // nothing was changed.
  EXPECT_FALSE(apply(file, false));
  EXPECT_EQ(dataOf(u"Target", kPrinterDriverDataTree), before);
  EXPECT_EQ(dataOf(u"Target", kDsDriverTree), dataOf(u"Source", kDsDriverTree));  // the second still went in
}

// Runs outside the fixture, so no service manager is started for it.
TEST(SpoolerRestart, FailsWithoutAServiceToRestartAndReadsItsTimeOut) {
  EXPECT_FALSE(restartSpooler(1s));  // no service manager
  EXPECT_EQ(spoolerRestartTimeout(), 60s);
  HKEY key = nullptr;
  ASSERT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, config_keys::kRoot, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  // The value is in seconds and is read at each call: the same function that gave 60 without it
  // now gives 5.
  ASSERT_TRUE(regSetDword(HKEY_LOCAL_MACHINE, config_keys::kRoot, u"SpoolerRestartTimeout", 5));
  EXPECT_EQ(spoolerRestartTimeout(), 5s);
}

}  // namespace
