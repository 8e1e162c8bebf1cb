// velmoraconfig run as the service runs it: a process of its own on the
// test's machine root, with the spooler stand-in and the printer tool.
#include <gtest/gtest.h>
#include <platform/paths.h>

#include <filesystem>

#include "client/CHUXConfig/config_helper.h"
#include "client/huxservice/printer_config_file.h"
#include "client/huxservice/temporary_file.h"
#include "client/huxservice/tests/printer_config_support.h"
#include "common/file_helpers.h"
#include "common/process_helpers.h"

namespace {

using namespace configtest;

// The program's Windows path, on the test's machine root (so not before the
// root is made).
std::u16string program() { return u"\"" + platform::windowsPath(VELMORACONFIG_PATH) + u"\""; }

// With empty arguments the line still ends in the space after the quoted program, and the program
// must take that as having no arguments.
DWORD velmoraconfig(const std::u16string& arguments) { return runAndPoll(program() + u" " + arguments, 600, 100); }

// The target, "Office Room 4", has spaces in its name, so every run depends on the quotes being
// read correctly. It starts with one copy and the driver value Own = 1; "Source" is there to have
// a settings file saved from it.
class VelmoraConfig : public printertest::SpoolerTest {
 protected:
  void SetUp() override {
    SpoolerTest::SetUp();
    printertest::addPrinter(u"Office Room 4");
    printertest::addPrinter(u"Source", u"LPT1:");
    setData(u"Office Room 4", kPrinterDriverDataTree, dword(u"Own", 1));
  }

  // The file object moves into files_, so it lives until the fixture goes and the returned path
  // stays usable while the other process reads it.
  std::u16string fileHolding(const std::vector<BYTE>& blob) {
    auto file = TemporaryFile::holding(blob.data(), blob.size());
    EXPECT_TRUE(file);
    files_.push_back(std::move(*file));
    return files_.back().path();
  }

  // Both parts differ from the target's starting state, 7 copies against 1 and Tray against Own,
  // so each can be seen to arrive.
  SettingsBlob settings() {
    SettingsBlob s;
    s.devMode = withCopies(devModeOf(u"Office Room 4"), 7);
    s.printerDriverData = {{u"PrinterDriverData", {dword(u"Tray", 4)}}};
    return s;
  }

  std::vector<TemporaryFile> files_;
};

TEST_F(VelmoraConfig, AppliesAFileToAPrinterNamedInQuotes) {
  ASSERT_EQ(velmoraconfig(fileHolding(blobOf(settings())) + u" \"Office Room 4\" 0"), 0u);
  EXPECT_EQ(copiesOf(u"Office Room 4"), 7);
  // Comparing the whole tree proves replacement, not merging: Own from SetUp must be gone and Tray
  // = 4 be all that is left.
  EXPECT_EQ(dataOf(u"Office Room 4", kPrinterDriverDataTree), settings().printerDriverData);
}

TEST_F(VelmoraConfig, FlagOneRestoresTheSettingsFileWithoutPrinterData) {
  // A mark in the source's driver data: if flag 1 let printer data through, it would show up in
  // the target's tree below.
  setData(u"Source", kPrinterDriverDataTree, dword(u"FromSource", 1));
  {
    // The scope closes the printer handle before the printer tool opens the same printer to save
    // its settings.
    OpenedPrinter source(u"Source", PRINTER_ALL_ACCESS);
    auto devMode = withCopies(devModeOf(u"Source"), 2);
    PRINTER_INFO_8W info{reinterpret_cast<DEVMODEW*>(devMode.data())};
    ASSERT_TRUE(SetPrinterW(source.get(), 8, reinterpret_cast<LPBYTE>(&info), 0));
  }
  ASSERT_EQ(runAndPoll(u"rundll32 printui.dll,PrintUIEntry /q /Ss /n Source /a C:\\Windows\\Temp\\source.dat g d", 600,
                       100),
            0u);
  const auto before = dataOf(u"Office Room 4", kPrinterDriverDataTree);

  ASSERT_EQ(velmoraconfig(fileHolding(settingsFileBlob(*readWholeFile(u"C:\\Windows\\Temp\\source.dat"))) +
                          u" \"Office Room 4\" 1"),
            0u);
  EXPECT_EQ(copiesOf(u"Office Room 4"), 2);
  EXPECT_EQ(dataOf(u"Office Room 4", kPrinterDriverDataTree), before);
}

TEST_F(VelmoraConfig, ExitsWithOneWhenNothingWasApplied) {
  const std::vector<BYTE> oldFormat = {2, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(velmoraconfig(fileHolding(oldFormat) + u" \"Office Room 4\" 0"), 1u);
  EXPECT_EQ(velmoraconfig(u"C:\\Windows\\Temp\\missing.cfg \"Office Room 4\" 0"), 1u);
  EXPECT_EQ(velmoraconfig(fileHolding({}) + u" \"Office Room 4\" 0"), 1u);
  EXPECT_EQ(velmoraconfig(fileHolding(blobOf(settings())) + u" \"Office Room 4\""), 1u);  // two arguments
  EXPECT_EQ(velmoraconfig(u""), 1u);
  // The two-argument run carried a usable blob, so a copy count of 7 here would mean it had been
  // applied despite the exit code.
  EXPECT_EQ(copiesOf(u"Office Room 4"), 1);
}

// In this form the exit code does not tell success: it is 1 although the tool ran and saved its
// file, and 0 for a program that does not exist. The saved file is the evidence.
TEST_F(VelmoraConfig, RunsAPrinterToolCommandLineAndWaitsForIt) {
  const std::u16string saved = u"C:\\Windows\\Temp\\room 4.dat";
  EXPECT_EQ(velmoraconfig(u"rundll32 printui.dll,PrintUIEntry /q /Ss /n \"Office Room 4\" /a \"" + saved + u"\" g d"),
            1u);
  EXPECT_GT(getFileSize(saved), 0u);  // written before velmoraconfig ended
  EXPECT_EQ(velmoraconfig(u"C:\\Windows\\Temp\\no-such-program.exe /a b c"), 0u);
}

// An unquoted program ends at the first space, a quoted one at its closing quote, so the space in
// "Program Files" does not split it. Spaces before the first argument are dropped, while quotes
// within the arguments stay.
TEST(VelmoraConfigLine, TheArgumentsAreTheLineAfterTheProgram) {
  EXPECT_EQ(argumentsOfCommandLine(u"velmoraconfig.exe  a \"b c\" d"), u"a \"b c\" d");
  EXPECT_EQ(argumentsOfCommandLine(u"\"C:\\Program Files\\velmoraconfig.exe\" rundll32 x"), u"rundll32 x");
  EXPECT_EQ(argumentsOfCommandLine(u"velmoraconfig.exe"), u"");
}

}  // namespace
