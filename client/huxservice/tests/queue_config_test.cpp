// The configuration step of a queue installation: the preferences-only
// decision and each kind of blob, on printers of the spooler stand-in.
#include <gtest/gtest.h>
#include <platform/paths.h>

#include <filesystem>

#include "client/huxservice/queue_config.h"
#include "common/registry_helpers.h"
#include "printer_config_support.h"
#include "tcp_port_support.h"

namespace {

using namespace configtest;

// Shared by the whole process because the log callback has no fixture to write to. SetUp empties
// it, otherwise lines from an earlier test would upset the count of messages.
std::vector<std::string> g_logged;
void logLine(const std::string& message) { g_logged.push_back(message); }

// The folder of the built velmoraconfig stands in for the install folder. The path is passed with
// its closing backslash.
std::u16string installDir() {
  return platform::windowsPath(std::filesystem::path(VELMORACONFIG_PATH).parent_path()) + u"\\";
}

size_t temporaryFiles() {
  size_t count = 0;
  // rfind with position 0 matches only at the start of the name: "Vmr12.tmp" counts, "xVmr" does
  // not.
  for (const auto& entry : std::filesystem::directory_iterator(*platform::hostPath(u"C:\\Windows\\Temp")))
    if (entry.path().filename().string().rfind("Vmr", 0) == 0) ++count;
  return count;
}

// Gives each test two printers, one on a TCP/IP port and one on FILE:, because the
// preferences-only decision depends on the kind of port.
class QueueConfig : public printertest::SpoolerTest {
 protected:
  void SetUp() override {
    SpoolerTest::SetUp();
    tcpporttest::addPort(tcpporttest::rawPort(u"IP_10.0.0.9", u"10.0.0.9", 9100));
    printertest::addPrinter(u"Office Room 4", u"IP_10.0.0.9");
    printertest::addPrinter(u"Local", u"FILE:");
    for (const auto* printer : {u"Office Room 4", u"Local"}) {
      // Both trees start with the value Own, while the blob carries FromServer, so a tree that was
      // replaced can be told from one that was kept.
      setData(printer, kPrinterDriverDataTree, dword(u"Own", 1));
      setData(printer, kDsDriverTree, dword(u"Own", 1));
    }
    HKEY key = nullptr;
    ASSERT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, config_keys::kRoot, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    g_logged.clear();
  }

  void setList(const char16_t* name, const std::u16string& entries) {
    ASSERT_TRUE(regSetString(HKEY_LOCAL_MACHINE, config_keys::kRoot, name, entries));
  }

  // The default printer's port has this same address, 10.0.0.9. Tests that need another case
  // change the printer name or clear the address in a copy.
  QueueConfiguration configuration(int16_t kind, const std::vector<BYTE>& blob,
                                   const std::u16string& printer = u"Office Room 4") {
    QueueConfiguration c;
    c.printerName = printer;
    c.model = u"Xyz 100";
    c.address = u"10.0.0.9";
    c.configUuid = u"cfg-1";
    c.kind = kind;
    c.blob = PrinterConfigBlob(blob);
    return c;
  }

  std::vector<BYTE> settingsBlob() {
    SettingsBlob s;
    // The DEVMODE is the printer's own with only the copies changed to 8, so copiesOf tells
    // whether the preferences were applied.
    s.devMode = withCopies(devModeOf(u"Office Room 4"), 8);
    s.dsDriver = {{u"DsDriver", {dword(u"FromServer", 1)}}};
    s.printerDriverData = {{u"PrinterDriverData", {dword(u"FromServer", 1)}}};
    return blobOf(s);
  }
};

TEST_F(QueueConfig, PreferencesOnlyIsDecidedByPortAddressAndTheFourLists) {
  const auto c = configuration(kConfigKindService, {});
  EXPECT_FALSE(decideConfigPreferencesOnly(c, false));  // no list has entries
  // The entry "office" matches "Office Room 4": case is ignored and part of the name is enough.
  setList(u"configApplyPreferencesOnlyForQueueNames", u"office");
  EXPECT_TRUE(decideConfigPreferencesOnly(c, false));
  EXPECT_FALSE(decideConfigPreferencesOnly(c, true));  // the loopback
  auto noAddress = c;
  noAddress.address.clear();
  EXPECT_FALSE(decideConfigPreferencesOnly(noAddress, false));
  EXPECT_FALSE(decideConfigPreferencesOnly(configuration(kConfigKindService, {}, u"Local"), false));  // not TCP/IP
  // The semicolons around "room" leave empty entries, which do not prevent the match. Both queue
  // name lists now match this printer.
  setList(u"ConfigApplyAllSettingsForQueueNames", u";room;");
  EXPECT_FALSE(decideConfigPreferencesOnly(c, false));  // the second list wins

  // The queue name lists are emptied first, so that the model lists alone decide from here on.
  setList(u"configApplyPreferencesOnlyForQueueNames", u"");
  setList(u"ConfigApplyAllSettingsForQueueNames", u"");
  setList(u"ConfigApplyAllSettingsForModels", u"abc");
  EXPECT_TRUE(decideConfigPreferencesOnly(c, false));  // all settings only for abc
  setList(u"ConfigApplyAllSettingsForModels", u"xyz");
  EXPECT_FALSE(decideConfigPreferencesOnly(c, false));
  setList(u"ConfigApplyPreferencesOnlyForModels", u"laser");
  EXPECT_FALSE(decideConfigPreferencesOnly(c, false));  // this list has entries: a match is needed
  // "XYZ 1" is found inside the model "Xyz 100". The all-settings list still matches through
  // "xyz", so the preferences-only list wins among the models, the reverse of the queue names.
  setList(u"ConfigApplyPreferencesOnlyForModels", u"laser;XYZ 1");
  EXPECT_TRUE(decideConfigPreferencesOnly(c, false));
}

TEST_F(QueueConfig, AQueueNamedForPreferencesOnlyKeepsItsPrinterData) {
  setList(u"configApplyPreferencesOnlyForQueueNames", u"room 4");
  const auto c = configuration(kConfigKindService, settingsBlob());
  const auto ds = dataOf(c.printerName, kDsDriverTree), pdd = dataOf(c.printerName, kPrinterDriverDataTree);
  // The decision is passed on just as it was made, so this covers the list and the apply step
  // together: 8 copies arrive, both data trees stay.
  ASSERT_TRUE(applyQueueConfiguration(c, decideConfigPreferencesOnly(c, false), installDir(), logLine));
  EXPECT_EQ(dataOf(c.printerName, kDsDriverTree), ds);
  EXPECT_EQ(dataOf(c.printerName, kPrinterDriverDataTree), pdd);
  EXPECT_EQ(copiesOf(c.printerName), 8);
}

TEST_F(QueueConfig, ABlobCutShortFailsTheStepWithNoChangeAnywhere) {
  auto blob = settingsBlob();
  // The last ten bytes are missing, so the blob starts well and ends too early. Settings applied
  // while it was still being read would show in the comparison.
  blob.resize(blob.size() - 10);
  const auto before = everythingAnApplyTouches();
  for (const int16_t kind : {kConfigKindService, kConfigKindHelper}) {
    EXPECT_FALSE(applyQueueConfiguration(configuration(kind, blob), false, installDir(), logLine));
    EXPECT_EQ(everythingAnApplyTouches(), before);
  }
}

TEST_F(QueueConfig, KindOneIsAppliedByVelmoraconfigFromATemporaryFile) {
  // The count is compared with its starting value, not with zero, so leftovers of other runs do
  // not matter. The two refused calls below must not leave a file either.
  const size_t filesBefore = temporaryFiles();
  ASSERT_TRUE(applyQueueConfiguration(configuration(kConfigKindHelper, settingsBlob()), false, installDir(), logLine));
  EXPECT_EQ(copiesOf(u"Office Room 4"), 8);
  EXPECT_EQ(dataOf(u"Office Room 4", kPrinterDriverDataTree),
            (PrinterDataTree{{u"PrinterDriverData", {dword(u"FromServer", 1)}}}));
  const std::vector<BYTE> oldFormat = {2, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(applyQueueConfiguration(configuration(kConfigKindHelper, oldFormat), false, installDir(), logLine));
  EXPECT_FALSE(applyQueueConfiguration(configuration(kConfigKindHelper, settingsBlob(), u"Office \"4\""), false,
                                       installDir(), logLine));
  EXPECT_EQ(temporaryFiles(), filesBefore);
}

TEST_F(QueueConfig, OldAndUnknownKindsAreLoggedAndLeftAlone) {
  const auto before = everythingAnApplyTouches();
  EXPECT_TRUE(applyQueueConfiguration(configuration(kConfigKindDeprecated, settingsBlob()), false, installDir(), logLine));
  EXPECT_TRUE(applyQueueConfiguration(configuration(7, settingsBlob()), false, installDir(), logLine));
  EXPECT_TRUE(applyQueueConfiguration(configuration(-1, settingsBlob()), false, installDir(), logLine));
  EXPECT_EQ(everythingAnApplyTouches(), before);
  // Three calls leave two messages, so one of the kinds 7 and -1 passes without a word. All three
  // still return true, which lets the installation go on.
  ASSERT_EQ(g_logged.size(), 2u);
  EXPECT_EQ(g_logged[0],
            "Not applying config file on queue Office Room 4, deprecated rundll 2.0 config format. (It can cause "
            "preferences changes not to work subsequently.) Please upload a new rundll config and apply to the "
            "queue. The config id was: cfg-1.");
  EXPECT_EQ(g_logged[1],
            "Not applying config file on queue Office Room 4, unknown config format (need to upgrade the Velmora "
            "client software?) The config id was: cfg-1.");
}

}  // namespace
