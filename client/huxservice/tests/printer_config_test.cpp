// Printer configuration blobs applied to and captured from printers of the
// spooler stand-in.
#include <gtest/gtest.h>
#include <shlobj.h>

#include <cstring>

#include "client/huxservice/printer_config_capture.h"
#include "client/huxservice/printer_config_file.h"
#include "client/huxservice/temporary_file.h"
#include "common/registry_helpers.h"
#include "printer_config_support.h"

namespace {

using namespace configtest;

constexpr char16_t kQueue[] = u"5a1c0de0-0000-4000-8000-000000000001";

class PrinterConfig : public printertest::SpoolerTest {
 protected:
  // The spooler must be up before a printer can be added, so the base runs first. The data set
  // here differs from that of fullBlob: printColor is 0 against 1, and "Stale" is in no blob. A
  // test can so tell replaced data from data left alone.
  void SetUp() override {
    SpoolerTest::SetUp();
    printertest::addPrinter(u"Office 1");
    makeQueuePrinter(u"Office 1", kQueue);
    setData(u"Office 1", kPrinterDriverDataTree, dword(u"Stale", 9));
    setData(u"Office 1", kDsDriverTree, dword(u"printColor", 0));
  }

  // Returns the result code unchecked, since many tests expect a failure.
  int32_t apply(const std::vector<BYTE>& blob, bool preferencesOnly = false, const std::u16string& printer = u"Office 1") {
    return applyPrinterConfigFile(printer, blob.data(), static_cast<DWORD>(blob.size()), preferencesOnly);
  }

  // A full blob: a DEVMODE with 5 copies, both trees and a separator page.
  SettingsBlob fullBlob() {
    SettingsBlob s;
    // Starting from the printer's own DEVMODE keeps its size and driver part valid; only the
    // copies differ.
    s.devMode = withCopies(devModeOf(u"Office 1"), 5);
    s.dsDriver = {{u"DsDriver", {dword(u"printColor", 1)}}, {u"DsDriver\\Forms", {dword(u"A4", 1)}}};
    // The text value is UTF-16 "a" with its NUL, four bytes in all.
    s.printerDriverData = {{u"PrinterDriverData", {dword(u"Tray", 2), {u"Name", REG_SZ, {'a', 0, 0, 0}}}},
                           {u"PrinterDriverData\\Finisher", {dword(u"Staple", 1)}}};
    // Empty unless SetUpSeparatorFile ran before, so tests that expect a separator page call it
    // first.
    s.separator = separatorFile_;
    return s;
  }

  // Puts the page into the system folder, which is also where setSeparatorPage looks when the
  // named path has no file. The 9 bytes are the text without its NUL.
  void SetUpSeparatorFile() {
    WCHAR folder[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_SYSTEM, nullptr, SHGFP_TYPE_CURRENT, folder), S_OK);
    separatorFile_ = std::u16string(folder) + u"\\pcl.sep";
    ASSERT_TRUE(writeWholeFile(separatorFile_, reinterpret_cast<const BYTE*>("separator"), 9));
  }

  DWORD queueDword(const char16_t* name) { return regGetDword(HKEY_LOCAL_MACHINE, queueKeyOf(kQueue), name); }

  std::u16string separatorFile_;
};

TEST_F(PrinterConfig, AFullApplySetsEverySettingOfTheBlob) {
  SetUpSeparatorFile();
  const SettingsBlob s = fullBlob();
  // The later checks mean nothing if the apply failed, so the test stops here.
  ASSERT_EQ(apply(blobOf(s)), kConfigApplied);
  EXPECT_EQ(copiesOf(u"Office 1"), 5);
  EXPECT_EQ(dataOf(u"Office 1", kDsDriverTree), s.dsDriver);
  EXPECT_EQ(dataOf(u"Office 1", kPrinterDriverDataTree), s.printerDriverData);  // "Stale" is gone
  EXPECT_EQ(queueDword(u"ApplyPerUserDevmode"), 1u);
  // Asks only for the size of the DEVMODE kept in the queue's key; its bytes are not compared.
  DWORD size = 0;
  regGetBinary(HKEY_LOCAL_MACHINE, queueKeyOf(kQueue), u"devmode", nullptr, 0, &size);
  EXPECT_EQ(size, s.devMode.size());
  EXPECT_EQ(separatorOf(u"Office 1"), separatorFile_);
}

// With preferencesOnly the two data trees stay as SetUp left them, while the DEVMODE, the per-user
// flag and the separator are still written.
TEST_F(PrinterConfig, PreferencesOnlyLeavesThePrinterDataAlone) {
  SetUpSeparatorFile();
  const auto dsBefore = dataOf(u"Office 1", kDsDriverTree);
  const auto pddBefore = dataOf(u"Office 1", kPrinterDriverDataTree);
  SettingsBlob s = fullBlob();
  // The opposite of the blob's default, so the 0 read below comes from this blob's flag.
  s.perUser = 0;
  ASSERT_EQ(apply(blobOf(s), true), kConfigApplied);
  EXPECT_EQ(dataOf(u"Office 1", kDsDriverTree), dsBefore);
  EXPECT_EQ(dataOf(u"Office 1", kPrinterDriverDataTree), pddBefore);
  EXPECT_EQ(copiesOf(u"Office 1"), 5);
  EXPECT_EQ(queueDword(u"ApplyPerUserDevmode"), 0u);
  EXPECT_EQ(separatorOf(u"Office 1"), separatorFile_);
}

TEST_F(PrinterConfig, TheVersionDecidesThePerUserFlagAndTheSeparator) {
  SetUpSeparatorFile();
  // Version 0 and 1 end after the blocks; an empty PrinterDriverData block
  // before the flag and the separator of version 2 is read as empty.
  struct Case {
    DWORD version;
    BYTE perUser;
    DWORD expected;
  } cases[] = {{0, 1, 0}, {1, 0, 1}, {2, 1, 1}, {2, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    SettingsBlob s = fullBlob();
    s.version = c.version;
    s.perUser = c.perUser;
    s.printerDriverData.clear();
    ASSERT_EQ(apply(blobOf(s)), kConfigApplied);
    EXPECT_EQ(queueDword(u"ApplyPerUserDevmode"), c.expected);
    EXPECT_EQ(separatorOf(u"Office 1"), c.version >= 2 ? separatorFile_ : u"");
  }
}

TEST_F(PrinterConfig, FormatsOtherThanOneAndThreeAreNotApplied) {
  // The first four bytes are the format, low byte first. Format 2 is known but answered with its
  // own code, while 7 fails like any damaged blob.
  const std::vector<BYTE> two = {2, 0, 0, 0, 1, 0, 0, 0};
  const std::vector<BYTE> seven = {7, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(apply(two), kConfigOldFormat);
  EXPECT_EQ(apply(seven), kConfigFailed);
  // A settings file whose length says 100 with 50 bytes after the head, and
  // a format 3 head without its length: nothing runs.
  auto shortFile = settingsFileBlob(std::vector<BYTE>(100, 'x'));
  // Cuts the 112 bytes to 62 while the length in the head still says 100.
  shortFile.resize(12 + 50);
  EXPECT_EQ(apply(shortFile), kConfigSettingsShort);
  // Ten bytes hold the format, the second number and only half of the length.
  EXPECT_EQ(apply({3, 0, 0, 0, 0, 0, 0, 0, 1, 0}), kConfigSettingsShort);
  // Three bytes are too few even for the format number.
  EXPECT_EQ(apply({1, 0, 0}), kConfigFailed);
}

// Each case breaks one spot of a valid blob. The dump is compared after every apply, so a setting
// written before the damage was noticed would show: the blob has to be checked as a whole before
// the first write.
TEST_F(PrinterConfig, ABlobThatDoesNotAddUpChangesNothing) {
  SetUpSeparatorFile();
  const auto whole = blobOf(fullBlob());
  // Works on a copy, so each case starts from the undamaged bytes.
  auto damaged = [&](auto change) {
    auto bytes = whole;
    change(bytes);
    return bytes;
  };
  // Copies byte by byte because the offsets follow variable-length parts and need not be aligned.
  auto putU32 = [](std::vector<BYTE>& bytes, size_t at, uint32_t value) { std::memcpy(&bytes[at], &value, 4); };
  const DWORD devModeLength = static_cast<DWORD>(fullBlob().devMode.size());
  // The format, the version and the DEVMODE length make up the 12 bytes. From here, +4 is the
  // length of the first key name and +8 its first character, so writing 'X' there turns "DsDriver"
  // into "XsDriver".
  const size_t dsAt = 12 + devModeLength;  // the DsDriver length
  const std::vector<std::vector<BYTE>> cases = {
      damaged([](auto& b) { b.resize(b.size() - 10); }),                        // cut short by 10 bytes
      damaged([](auto& b) { b.resize(b.size() - 1); }),                         // the separator's NUL cut
      damaged([&](auto& b) { putU32(b, 8, 0xFFFFFFF0u); }),                     // a DEVMODE length past the end
      damaged([&](auto& b) { putU32(b, dsAt + 4, 1000); }),                     // a key name longer than 512 bytes
      damaged([&](auto& b) { putU32(b, dsAt + 4, 7); }),                        // an odd key name length
      damaged([&](auto& b) { b[dsAt + 8] = 'X'; }),                             // a key outside the DsDriver tree
      damaged([&](auto& b) { putU32(b, dsAt, 3); }),                            // a block that ends inside a record
      damaged([&](auto& b) { putU32(b, 12 + offsetof(DEVMODEW, dmSize), 0xFFFF); }),  // a DEVMODE larger than its bytes
  };
  // Taken after the separator file and the blobs are made, so that only the applies lie between
  // the dumps.
  const auto before = everythingAnApplyTouches();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(apply(cases[i]), kConfigFailed);
    EXPECT_EQ(everythingAnApplyTouches(), before);
  }
}

TEST_F(PrinterConfig, APrinterWithoutAQueueWritesNothingIntoTheQueuesKey) {
  printertest::addPrinter(u"Loose");
  const auto queuesBefore = dumpOf(config_keys::kQueues);
  // No separator file was made, so this also applies a version 2 blob with an empty separator.
  ASSERT_EQ(apply(blobOf(fullBlob()), false, u"Loose"), kConfigApplied);
  EXPECT_EQ(dumpOf(config_keys::kQueues), queuesBefore);
  EXPECT_EQ(copiesOf(u"Loose"), 5);
}

TEST_F(PrinterConfig, ASeparatorPageMissingWhereNamedIsTakenFromTheSystemFolder) {
  SetUpSeparatorFile();
  // The named folder has no such file, so only the file name is kept and looked up in the system
  // folder. The next call fails because "none.sep" is in neither place.
  EXPECT_TRUE(setSeparatorPage(u"Office 1", u"C:\\Elsewhere\\pcl.sep"));
  EXPECT_EQ(separatorOf(u"Office 1"), separatorFile_);
  EXPECT_FALSE(setSeparatorPage(u"Office 1", u"C:\\Elsewhere\\none.sep"));
  EXPECT_FALSE(setSeparatorPage(u"Office 1", u"nofolder.sep"));
  // A blob whose separator cannot be found fails after its other settings.
  SettingsBlob s = fullBlob();
  s.separator = u"C:\\Elsewhere\\none.sep";
  // Unlike a blob that does not add up, this one is well formed, so the copies are already written
  // when the separator fails. A failed result does not mean that nothing changed.
  EXPECT_EQ(apply(blobOf(s)), kConfigFailed);
  EXPECT_EQ(copiesOf(u"Office 1"), 5);
}

TEST_F(PrinterConfig, ABlobCapturedFromOnePrinterGivesAnotherItsSettings) {
  SetUpSeparatorFile();
  ASSERT_EQ(apply(blobOf(fullBlob())), kConfigApplied);
  // Setting a value creates the keys on its path; deleting it again below leaves them without
  // values.
  setData(u"Office 1", u"DsDriver\\Empty\\Deeper", dword(u"x", 1));
  {
    // Keys without values: kept in the DsDriver block, dropped from the
    // PrinterDriverData block.
    OpenedPrinter printer(u"Office 1", PRINTER_ALL_ACCESS);
    ASSERT_EQ(DeletePrinterDataExW(printer.get(), u"DsDriver\\Empty\\Deeper", u"x"), static_cast<DWORD>(ERROR_SUCCESS));
  }
  setData(u"Office 1", u"PrinterDriverData\\Hollow\\Leaf", dword(u"x", 1));
  {
    OpenedPrinter printer(u"Office 1", PRINTER_ALL_ACCESS);
    ASSERT_EQ(DeletePrinterDataExW(printer.get(), u"PrinterDriverData\\Hollow\\Leaf", u"x"),
              static_cast<DWORD>(ERROR_SUCCESS));
  }
  PrinterConfigBlob blob;
  const DWORD size = capturePrinterConfigBlob(blob, u"Office 1", 1, 2, true);
  ASSERT_GT(size, 0u);
  EXPECT_EQ(size, blob.size());

  DWORD needed = 0;
  // Without a buffer the call fails but still reports the size needed, which the second call uses.
  EXPECT_FALSE(readDsDriverBlock(u"Office 1", nullptr, 0, &needed));
  std::vector<BYTE> ds(needed);
  ASSERT_TRUE(readDsDriverBlock(u"Office 1", ds.data(), needed, &needed));
  const auto dsKeys = parsePrinterDataBlock(ds.data(), ds.size(), kDsDriverTree);
  ASSERT_TRUE(dsKeys);
  EXPECT_EQ(dsKeys->size(), 4u);  // DsDriver, \Empty, \Empty\Deeper, \Forms
  // Empty keys are left out by default, so only PrinterDriverData and its Finisher key count;
  // Hollow and Leaf do not.
  EXPECT_EQ(dataOf(u"Office 1", kPrinterDriverDataTree).size(), 2u);

  printertest::addPrinter(u"Office 2", u"LPT1:");
  // Office 2 has no queue and only the data it was added with, so what the checks below find came
  // with the blob.
  ASSERT_EQ(apply(blob.bytes(), false, u"Office 2"), kConfigApplied);
  EXPECT_EQ(copiesOf(u"Office 2"), 5);
  EXPECT_EQ(dataOf(u"Office 2", kDsDriverTree), dataOf(u"Office 1", kDsDriverTree));
  EXPECT_EQ(dataOf(u"Office 2", kPrinterDriverDataTree), dataOf(u"Office 1", kPrinterDriverDataTree));
  EXPECT_EQ(separatorOf(u"Office 2"), separatorFile_);
}

TEST_F(PrinterConfig, OnlyTheTwoCaptureFormsAreMade) {
  PrinterConfigBlob blob;
  // The supported pairs are 1 with 2 and 3 with 0. Others return 0 and must leave the blob empty,
  // not partly filled.
  EXPECT_EQ(capturePrinterConfigBlob(blob, u"Office 1", 3, 1, false), 0u);
  EXPECT_EQ(capturePrinterConfigBlob(blob, u"Office 1", 1, 1, false), 0u);
  EXPECT_EQ(capturePrinterConfigBlob(blob, u"Office 1", 2, 0, false), 0u);
  EXPECT_TRUE(blob.empty());
  // Without a separator page the blob ends with its length 2 and the NUL.
  ASSERT_GT(capturePrinterConfigBlob(blob, u"Office 1", 1, 2, false), 6u);
  const auto& bytes = blob.bytes();
  // One flag byte of 0, the length 2 in four bytes, then the two bytes of the NUL: seven in all,
  // which the check for more than 6 guarantees are there.
  EXPECT_EQ(std::vector<BYTE>(bytes.end() - 7, bytes.end()), (std::vector<BYTE>{0, 2, 0, 0, 0, 0, 0}));
  EXPECT_EQ(getPrinterSeparatorFile(u"No Such Printer"), u"");
}

TEST_F(PrinterConfig, ASettingsFileCapturedByThePrinterToolIsRestoredOnAnother) {
  ASSERT_EQ(apply(blobOf(fullBlob())), kConfigApplied);
  PrinterConfigBlob blob;
  // More than 12 bytes means that something follows the head of format 3.
  ASSERT_GT(capturePrinterConfigBlob(blob, u"Office 1", 3, 0, false), 12u);
  printertest::addPrinter(u"Office 2", u"LPT1:");
  setData(u"Office 2", kPrinterDriverDataTree, dword(u"Own", 3));
  const auto ownData = dataOf(u"Office 2", kPrinterDriverDataTree);

  // Runs before the full apply on purpose: Office 2 must still hold its "Own" value to show that
  // preferences leave it alone. The full apply then replaces it with the data of Office 1.
  ASSERT_EQ(apply(blob.bytes(), true, u"Office 2"), kConfigApplied);  // preferences only: "g r p"
  EXPECT_EQ(copiesOf(u"Office 2"), 5);
  EXPECT_EQ(dataOf(u"Office 2", kPrinterDriverDataTree), ownData);
  ASSERT_EQ(apply(blob.bytes(), false, u"Office 2"), kConfigApplied);  // "g d r p"
  EXPECT_EQ(dataOf(u"Office 2", kPrinterDriverDataTree), dataOf(u"Office 1", kPrinterDriverDataTree));
  // The tool's own failures are not seen: a printer name it cannot find.
  EXPECT_EQ(apply(blob.bytes(), false, u"Nobody"), kConfigApplied);
  EXPECT_EQ(apply(blob.bytes(), false, u"Office \"2\""), kConfigFailed);  // a quote never reaches the command
}

}  // namespace
