// The printer-tool commands that install a queue's printer: their text for
// each method and form, their refusals, and their run through velmoraconfig.
#include <gtest/gtest.h>
#include <platform/paths.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "client/huxservice/driver_package_programs.h"
#include "client/huxservice/printui_commands.h"
#include "client/huxservice/temporary_file.h"
#include "common/cabinet.h"
#include "common/tests/printer_test_support.h"

namespace {

// Ends with a backslash because the program name is appended directly.
const std::u16string kDir = u"C:\\Velmora\\";

// Turns a refusal into a text that no command can equal, so one comparison covers both outcomes.
std::u16string commandOf(const PrintUiInstall& install, const std::u16string& installDir = kDir) {
  return printUiInstallCommand(install, installDir).value_or(u"<refused>");
}

// The whole command is compared as text, so the order of the switches counts too: with a package
// folder "/f" comes right after the printer name, otherwise it comes last.
TEST(PrintUiCommands, EachFormAndMethodBuildsItsCommand) {
  const std::u16string tool = u"C:\\Velmora\\velmoraconfig.exe rundll32 printui.dll,PrintUIEntry ";
  struct Case {
    PrintUiInstall install;
    std::u16string expected;
  } cases[] = {
      {{u"Office 1", u"Laser 5", u"", u"C:\\inf\\x.inf", 1, false, u"Velmora"},
       tool + u"/z /if /Gw /q /u /b \"Office 1\" /r \"Velmora\" /m \"Laser 5\" /f \"C:\\inf\\x.inf\""},
      {{u"Office 1", u"Laser 5", u"", u"C:\\inf\\x.inf", 5, false, u"Velmora"},  // another method is method 0
       tool + u"/z /if /q /q /u /b \"Office 1\" /r \"Velmora\" /m \"Laser 5\" /f \"C:\\inf\\x.inf\""},
      {{u"Office 1", u"Laser 5", u"", u"", 2, false, u"Velmora"},  // neither: method 0, "/u", an empty "/f"
       tool + u"/z /if /q /u /b \"Office 1\" /r \"Velmora\" /m \"Laser 5\" /f \"\""},
      {{u"Office 1", u"Laser 5", u"C:\\drivers\\none", u"", 2, false, u"Velmora"},  // no INF offers the model
       tool + u"/z /if /b \"Office 1\" /f \"\" /r \"Velmora\" /m \"Laser 5\""},
  };
  for (const auto& c : cases) EXPECT_EQ(commandOf(c.install), c.expected);
  // An install folder with a blank: the program in quotes, one blank, the tool.
  EXPECT_EQ(commandOf(cases[0].install, u"C:\\Program Files\\Velmora\\")
                .rfind(u"\"C:\\Program Files\\Velmora\\velmoraconfig.exe\" rundll32 ", 0),
            0u);
}

TEST(PrintUiCommands, APackageCommandNamesTheInfThatOffersTheModel) {
  // CreateDirectoryW makes one level at a time, so the parent comes first. The results are not
  // checked, since the folders may be there already.
  CreateDirectoryW(u"C:\\drivers", nullptr);
  CreateDirectoryW(u"C:\\drivers\\pkg", nullptr);
  // The manufacturer entry points to the [Models] section, and the "M2" line there is what makes
  // this INF offer the model.
  const std::string inf = "[Version]\r\nSignature=$Windows NT$\r\n[Manufacturer]\r\nMaker=Models\r\n[Models]\r\nM2=I\r\n";
  ASSERT_TRUE(writeWholeFile(u"C:\\drivers\\pkg\\m2.inf", reinterpret_cast<const BYTE*>(inf.data()), inf.size()));
  // No INF is passed, only the folder; the full path after "/f" shows that the file was found by
  // its model.
  EXPECT_EQ(commandOf({u"P", u"M2", u"C:\\drivers\\pkg", u"", 0, true, u"Velmora"}),
            u"C:\\Velmora\\velmoraconfig.exe rundll32 printui.dll,PrintUIEntry /z /if /q /b \"P\" /f "
            u"\"C:\\drivers\\pkg\\m2.inf\" /r \"Velmora\" /m \"M2\"");
}

TEST(PrintUiCommands, QuotesAndCommandsTooLongAreRefused) {
  // Each value lands between quotes in the command, so a quote inside would end it early and let
  // the rest be read as switches. The printer name, the INF path and the install folder are tried
  // in turn.
  EXPECT_EQ(commandOf({u"Office \"1\"", u"M", u"", u"", 0, false, u"Velmora"}), u"<refused>");
  EXPECT_EQ(commandOf({u"Office", u"M", u"", u"C:\\x\".inf", 0, false, u"Velmora"}), u"<refused>");
  EXPECT_EQ(commandOf({u"Office", u"M", u"", u"", 0, false, u"Velmora"}, u"C:\\Vel\"mora\\"), u"<refused>");
  // The tool's part within 259 characters, the whole line within 519.
  const std::u16string name(150, u'n');
  // Counted from "rundll32", this command has 228 characters. The 60-letter model below adds 59
  // and makes it 287, past the limit of 259.
  EXPECT_NE(commandOf({name, u"M", u"", u"", 0, false, u"Velmora"}), u"<refused>");
  EXPECT_EQ(commandOf({name, std::u16string(60, u'm'), u"", u"", 0, false, u"Velmora"}), u"<refused>");
  // The tool's part is 228 characters again and passes, but the program path and its blank take
  // 322, so the whole line of 550 is over 519.
  EXPECT_EQ(commandOf({name, u"M", u"", u"", 0, false, u"Velmora"}, u"C:\\" + std::u16string(300, u'd') + u"\\"),
            u"<refused>");
}

class PrintUiInstalls : public printertest::SpoolerTest {};

TEST_F(PrintUiInstalls, TheResultIsWhetherThePrinterOpensAfterwards) {
  // The commands really run here, so the folder must be that of the built velmoraconfig, with the
  // closing backslash the command text needs.
  const std::u16string installDir =
      platform::windowsPath(std::filesystem::path(VELMORACONFIG_PATH).parent_path()) + u"\\";
  printertest::addPrinter(u"Existing");
  // The INF does not exist, so nothing can be installed; the call succeeds only because the
  // printer was there before. The same call for an absent printer fails.
  EXPECT_TRUE(installPrinterFromInf(u"Existing", u"Laser 5", u"C:\\inf\\none.inf", 0, u"FILE:", installDir));
  EXPECT_FALSE(installPrinterFromInf(u"Absent", u"Laser 5", u"C:\\inf\\none.inf", 0, u"FILE:", installDir));
  // The quote makes the command refused, so no tool runs and no such printer can open.
  EXPECT_FALSE(installPrinterFromInboxDriver(u"Abs\"ent", u"Laser 5", u"FILE:", u"C:\\inf\\ntprint.inf", installDir));
}

// A package as the server sends it: a cabinet made by gcab whose INF lies in
// a sub-folder.
TEST_F(PrintUiInstalls, APackageCabinetWithItsInfInASubFolderInstallsItsModel) {
  // The model leads to its install section, which names the data file and the driver file to copy.
  // Both are listed as source files and lie beside the INF in the cabinet.
  const std::string inf =
      "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Printer\r\n[Manufacturer]\r\nMaker=Models\r\n"
      "[Models]\r\nM2=M2_Install\r\n[M2_Install]\r\nCopyFiles=@M2.GPD,@M2DRV.DLL\r\nDriverFile=M2DRV.DLL\r\n"
      "DataFile=M2.GPD\r\n[DestinationDirs]\r\nDefaultDestDir=66000\r\n[SourceDisksNames]\r\n1=Disk\r\n"
      "[SourceDisksFiles]\r\nM2.GPD=1\r\nM2DRV.DLL=1\r\n";
  const auto source = *platform::hostPath(u"C:\\cabsource");
  std::filesystem::create_directories(source / "sub");
  // Each stream is a temporary that closes at the end of its statement, so the files are complete
  // before gcab reads them.
  std::ofstream(source / "sub" / "m2.inf", std::ios::binary) << inf;
  std::ofstream(source / "sub" / "M2.GPD", std::ios::binary) << "model data";
  std::ofstream(source / "sub" / "M2DRV.DLL", std::ios::binary) << "driver";
  // Changing into the source folder first keeps the names in the cabinet relative, such as
  // "sub/m2.inf", so unpacking creates the sub-folder again.
  const std::string pack = "cd '" + source.string() + "' && gcab -c -z m2.cab sub/m2.inf sub/M2.GPD sub/M2DRV.DLL";
  ASSERT_EQ(std::system(pack.c_str()), 0);
  ASSERT_TRUE(extractCabinet("C:\\cabsource\\m2.cab", "C:\\drivers\\m2package\\"));

  const std::u16string installDir =
      platform::windowsPath(std::filesystem::path(VELMORACONFIG_PATH).parent_path()) + u"\\";
  // Names the top folder of the package, not "sub", so the search for the INF has to go into
  // sub-folders.
  EXPECT_TRUE(installPrinterFromPackage(u"Package Printer", u"M2", u"C:\\drivers\\m2package", 0, false, u"FILE:",
                                        installDir));
  // A printer that opens does not prove that the driver came from the package, so the driver is
  // checked by its model name as well.
  EXPECT_TRUE(isPrinterDriverInstalled(u"M2"));
}

}  // namespace
