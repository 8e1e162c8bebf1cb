// Drivers installed from INF files on the spooler stand-in: the machine's
// ntprint.inf, the failing steps with their messages, and the DriverVer text.
#include <gtest/gtest.h>
#include <platform/paths.h>
#include <platform/text.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "client/huxservice/inf_driver_installer.h"
#include "client/huxservice/temporary_file.h"
#include "common/tests/printer_test_support.h"
#include "common/windows_error.h"

namespace {

const std::u16string kNtprint = u"C:\\Windows\\inf\\ntprint.inf";

std::u16string driverDirectory() {
  WCHAR folder[MAX_PATH] = {};
  DWORD needed = 0;
  // The size is given in bytes, not in characters, as the spooler functions count it.
  EXPECT_TRUE(GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof(folder), &needed));
  return folder;
}

// The driver of that name as the spooler lists it, with its dependent files.
struct ListedDriver {
  // Holds copies, because the pointers in DRIVER_INFO_3W lead into a buffer that is gone once
  // listedDriver returns.
  std::u16string driverFile, dataFile, configFile;
  std::vector<std::u16string> dependentFiles;
};

std::optional<ListedDriver> listedDriver(const std::u16string& name) {
  DWORD needed = 0, count = 0;
  // The first call has no buffer and only reports the bytes needed; the second fills a buffer of
  // that size, with the texts stored behind the structures.
  EnumPrinterDriversW(nullptr, nullptr, 3, nullptr, 0, &needed, &count);
  std::vector<BYTE> buffer(needed);
  if (!EnumPrinterDriversW(nullptr, nullptr, 3, buffer.data(), needed, &needed, &count)) return std::nullopt;
  const auto* drivers = reinterpret_cast<const DRIVER_INFO_3W*>(buffer.data());
  for (DWORD i = 0; i < count; ++i) {
    if (name != drivers[i].pName) continue;
    ListedDriver listed{drivers[i].pDriverPath, drivers[i].pDataFile, drivers[i].pConfigFile, {}};
    // The dependent files are names that each end in a null, with an empty name closing the list.
    // For "A.DLL" the step is 5 + 1, which lands on the next name. A driver without such files may
    // have a null pointer here.
    for (const WCHAR* file = drivers[i].pDependentFiles; file && *file; file += std::u16string(file).size() + 1)
      listed.dependentFiles.push_back(file);
    return listed;
  }
  return std::nullopt;
}

// For a name without a backslash, npos + 1 wraps to 0 and the whole text is returned.
std::u16string baseName(const std::u16string& path) { return path.substr(path.find_last_of(u'\\') + 1); }

bool inDriverFolder(const std::u16string& name) {
  // The spooler keeps a registered driver's files in its version folder.
  return std::filesystem::exists(*platform::hostPath(driverDirectory() + u"\\3\\" + name));
}

class InfDriverInstalls : public printertest::SpoolerTest {};

TEST_F(InfDriverInstalls, AnInboxModelIsRegisteredWithItsFilesAndItsPrinterCreated) {
  InfDriverInstaller installer;
  std::u16string received;
  // The callback copies the text, so `received` ends up holding the last message reported.
  ASSERT_EQ(installer.installDriver(kNtprint, u"Office Laser 4000", true, [&](const std::u16string& m) { received = m; }),
            1)
      << platform::toUtf8(installer.message());
  EXPECT_EQ(received, u"Driver Installed Successfully");

  const auto driver = listedDriver(u"Office Laser 4000");
  ASSERT_TRUE(driver);
  EXPECT_EQ(baseName(driver->driverFile), u"UNIDRV.DLL");
  EXPECT_EQ(baseName(driver->dataFile), u"OFFLASER.GPD");
  EXPECT_EQ(baseName(driver->configFile), u"UNIDRVUI.DLL");
  std::vector<std::u16string> dependent;
  for (const auto& file : driver->dependentFiles) dependent.push_back(baseName(file));
  // The comparison includes the order, and the data, driver and configuration files are expected
  // in this list too, besides their own fields.
  EXPECT_EQ(dependent, (std::vector<std::u16string>{u"OFFLASER.GPD", u"UNIDRV.DLL", u"UNIDRVUI.DLL", u"UNIDRV.HLP",
                                                    u"STDNAMES.GPD"}));
  // A driver can be listed with names alone, so this checks that the files themselves reached the
  // version folder.
  for (const char16_t* file : {u"UNIDRV.DLL", u"OFFLASER.GPD", u"UNIDRVUI.DLL", u"STDNAMES.GPD"})
    EXPECT_TRUE(inDriverFolder(file)) << platform::toUtf8(file);

  EXPECT_EQ(installer.addPrinter(u"Office Laser 4000", u"FILE:", u"Front Desk"), 1);
  EXPECT_EQ(installer.message(), u"Printer Installed Successfully");
  HANDLE printer = nullptr;
  // OpenPrinterW takes a non-const name, hence the cast. Opening by name proves that the spooler
  // has the printer, beyond the installer's own message.
  ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"Front Desk"), &printer, nullptr));
  ClosePrinter(printer);

  // A new installer starts without the success message of the first one, so the text checked below
  // can only come from this failure.
  InfDriverInstaller again;
  EXPECT_EQ(again.addPrinter(u"Office Laser 4000", u"FILE:", u"Front Desk"), 0) << "the name is taken";
  EXPECT_FALSE(again.message().empty());
}

TEST_F(InfDriverInstalls, EachFailingStepTellsItsMessage) {
  CreateDirectoryW(u"C:\\drivers", nullptr);
  const auto write = [](const std::u16string& path, const std::string& text) {
    ASSERT_TRUE(writeWholeFile(path, reinterpret_cast<const BYTE*>(text.data()), text.size()));
  };
  const std::string version = "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Printer\r\n";
  write(u"C:\\drivers\\camera.inf", "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Image\r\n");
  write(u"C:\\drivers\\nomakers.inf", version);
  // Serves two cases: M1 has the hardware ID HWID1, which ExcludeFromSelect lists, while M2
  // appears nowhere, so the two messages differ for the same file.
  write(u"C:\\drivers\\pnp.inf", version +
                                     "[Manufacturer]\r\nMaker=Models\r\n[Models]\r\nM1=Install1,HWID1\r\n"
                                     "[ControlFlags]\r\nExcludeFromSelect=HWID1\r\n[Install1]\r\nCopyFiles=@a.dll\r\n");
  // The "@" form of CopyFiles names a single file directly, and no SourceDisksFiles section lists
  // a.dll.
  write(u"C:\\drivers\\nofile.inf", version +
                                        "[Manufacturer]\r\nMaker=Models\r\n[Models]\r\nM1=Install1\r\n"
                                        "[Install1]\r\nCopyFiles=@a.dll\r\nDataSection=D\r\n[D]\r\n");
  // The source a.dll is listed properly; what fails is the target name, whose "..\" parts lead out
  // of the driver folder.
  write(u"C:\\drivers\\escape.inf", version +
                                        "[Manufacturer]\r\nMaker=Models\r\n[Models]\r\nM1=Install1\r\n"
                                        "[Install1]\r\nCopyFiles=Files\r\n[Files]\r\n..\\..\\evil.dll,a.dll\r\n"
                                        "[SourceDisksNames]\r\n1=Disk\r\n[SourceDisksFiles]\r\na.dll=1\r\n");
  struct Case {
    std::u16string inf, model;
    std::u16string message;
  } cases[] = {
      {u"C:\\drivers\\camera.inf", u"M1", u"INF File does not have printer info or might have PNP printers."},
      {u"C:\\drivers\\nomakers.inf", u"M1", u"Manufacturer section not defined in INF file."},
      {u"C:\\drivers\\pnp.inf", u"M2", u"Model not found in INF file."},
      {u"C:\\drivers\\pnp.inf", u"M1", u"Specified Printer Model is PnP."},
      {u"C:\\drivers\\nofile.inf", u"M1", u"File Not Found in INF SourceDisksFile Section"},
      {kNtprint, u"Office Ink 2000", u"Model not found in INF file."},
      {u"C:\\drivers\\escape.inf", u"M1", windowsErrorText(ERROR_INVALID_NAME)},
  };
  for (const auto& c : cases) {
    // A fresh installer for each case keeps an earlier message from passing for this one.
    InfDriverInstaller installer;
    EXPECT_EQ(installer.installDriver(c.inf, c.model, true), 0);
    EXPECT_EQ(installer.message(), c.message) << platform::toUtf8(c.inf) << " " << platform::toUtf8(c.model);
  }
  InfDriverInstaller missing;
  EXPECT_EQ(missing.installDriver(u"C:\\drivers\\none.inf", u"M1", false), 0);
  EXPECT_FALSE(missing.message().empty()) << "the Windows text of the missing file";
  // M1 is the model asked for in nearly all the cases above, and a failed step must leave no
  // driver of that name registered.
  EXPECT_FALSE(listedDriver(u"M1"));
}

TEST(DriverVer, DatesWithSlashesOrDashesAndTheVersionPackedHighPartFirst) {
  // The second text differs in its dashes and in the space after the comma; both must parse to the
  // same values.
  for (const char16_t* text : {u"06/21/2006,6.1.7600.16385", u"06-21-2006, 6.1.7600.16385"}) {
    const auto parsed = parseDriverVer(text);
    ASSERT_TRUE(parsed);
    SYSTEMTIME day{};
    // FileTimeToSystemTime applies no time zone, so the day read back is the day that was stored.
    ASSERT_TRUE(FileTimeToSystemTime(&parsed->date, &day));
    EXPECT_EQ(day.wMonth, 6);
    EXPECT_EQ(day.wDay, 21);
    EXPECT_EQ(day.wYear, 2006);
    // Each part takes 16 bits, the first part highest: 6, 1, 7600 and 16385 give
    // 0x000600011DB04001. Packed so, versions compare as plain numbers.
    EXPECT_EQ(parsed->version, (6ull << 48) | (1ull << 32) | (7600ull << 16) | 16385ull);
  }
  // The version part is optional and reads as 0 when absent, while a text without a date gives
  // nothing at all.
  EXPECT_EQ(parseDriverVer(u"06/21/2006")->version, 0u);
  EXPECT_FALSE(parseDriverVer(u"yesterday"));
}

}  // namespace
