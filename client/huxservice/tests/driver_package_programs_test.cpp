// The pre- and post-install programs of a driver package, run as real
// processes (this test program in a child role that records what it got),
// and the installed-driver test against the spooler stand-in.
#include <gtest/gtest.h>
#include <platform/paths.h>
#include <processenv.h>

#include <filesystem>
#include <fstream>

#include "client/huxservice/driver_package_programs.h"
#include "client/huxservice/temporary_file.h"
#include "common/tests/printer_test_support.h"
#include "support/child_process.h"

namespace {

namespace fs = std::filesystem;

const std::u16string kPackage = u"C:\\drivers\\pkg 1";

// Collects what logLine is given. SetUp clears it, so a test counts only the lines of its own
// runs.
std::vector<std::string> g_logged;
void logLine(const std::string& message) { g_logged.push_back(message); }

// Records its arguments and its current folder, one a line.
TEST_CHILD_ROLE(record_arguments) {
  // Opening truncates the file, so the marker describes the latest child only.
  std::ofstream out(*platform::hostPath(u"C:\\marker.txt"));
  for (const auto& arg : args) out << arg << "\n";
  // Written after the arguments, so the folder is the last line however many arguments came.
  out << "folder " << fs::current_path().string() << "\n";
  return 0;
}

// Returns an empty list when no child has written the marker, because getline fails at once on a
// stream that did not open.
std::vector<std::string> marker() {
  std::ifstream in(*platform::hostPath(u"C:\\marker.txt"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class DriverPackagePrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(*platform::hostPath(kPackage));
    g_logged.clear();
    // The model and the printer name hold spaces on purpose: a value inserted without quotes would
    // reach the child as several arguments.
    queue_ = {"9f3c-uuid", u"Laser 5", u"Office Room 4", true};
  }

  // The test program in its recording role, then the given arguments. Its
  // file has no extension: a final "." keeps Windows from adding ".exe".
  std::string commandLine(const std::string& arguments) {
    WCHAR path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    // Each UTF-16 unit of the path is narrowed to one char, so this needs a program path of plain
    // ASCII. The quotes keep a path with spaces together.
    return "\"" + std::string(path, path + std::char_traits<char16_t>::length(path)) +
           ".\" --child-role=record_arguments " + arguments;
  }

  void writeProgramFile(const std::u16string& name, const std::string& text) {
    ASSERT_TRUE(writeWholeFile(kPackage + u"\\" + name, reinterpret_cast<const BYTE*>(text.data()), text.size()));
  }

  DriverPackageQueue queue_;
};

TEST_F(DriverPackagePrograms, TheFirstLineRunsInThePackageFolderWithItsPlaceholdersAsWholeArguments) {
  // Covers three ways to write a placeholder: bare, inside a longer argument (upd=%UPDATE%), and
  // already in quotes. Each must arrive as one argument without stray quotes.
  writeProgramFile(kPreInstallExecFile,
                   commandLine("%PRINTERNAME% %QUEUENAME% upd=%UPDATE% \"%PRINTERMODEL%\" %DRIVERUUID%") +
                       "\r\nsecond line is never run\r\n");
  runInstallExecFile(kPreInstallExecFile, kPackage, 30, queue_, logLine);
  // The printer name is expected twice, as %PRINTERNAME% and %QUEUENAME% both take it. The last
  // entry proves that the child started in the package folder.
  const std::vector<std::string> expected = {"Office Room 4", "Office Room 4", "upd=true", "Laser 5", "9f3c-uuid",
                                             "folder " + platform::hostPath(kPackage)->string()};
  EXPECT_EQ(marker(), expected);
  ASSERT_EQ(g_logged.size(), 1u);  // logged before it ran, with its exact line
  // The logged line is the one after replacement, with the quotes that were put around the bare
  // placeholder.
  EXPECT_NE(g_logged[0].find("\"Office Room 4\""), std::string::npos);
}

TEST_F(DriverPackagePrograms, AValueHoldingItsOwnPlaceholderIsInsertedOnce) {
  // The value contains the text of its own placeholder. Replacing again inside inserted text would
  // nest it without end, so the child must see the inner %PRINTERNAME% untouched.
  queue_.printerName = u"a %PRINTERNAME% b";
  queue_.update = false;
  writeProgramFile(kPostInstallExecFile, commandLine("%PRINTERNAME% %UPDATE%"));
  runInstallExecFile(kPostInstallExecFile, kPackage, 30, queue_, logLine);
  const auto lines = marker();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "a %PRINTERNAME% b");
  EXPECT_EQ(lines[1], "false");
}

TEST_F(DriverPackagePrograms, FilesOfTheWrongSizeAQuoteOrASettingOffRunNothing) {
  const std::string line = commandLine("x");
  // The first line is a good command, so only the size can stop it. The padding is 261 less the
  // line and its newline; the line may have at most 259 characters, or the unsigned subtraction
  // for the 260-byte file below would wrap.
  writeProgramFile(kPreInstallExecFile, line + "\n" + std::string(261 - line.size() - 1, '#'));  // 261 bytes
  runInstallExecFile(kPreInstallExecFile, kPackage, 30, queue_, logLine);
  writeProgramFile(kPostInstallExecFile, "");
  runInstallExecFile(kPostInstallExecFile, kPackage, 30, queue_, logLine);
  runInstallExecFile(u"NOSUCHFILE", kPackage, 30, queue_, logLine);
  EXPECT_FALSE(fs::exists(*platform::hostPath(u"C:\\marker.txt")));

  // The last call of this test runs this very file, which shows that 260 bytes are accepted and
  // that the refusals in between come from the setting and the quote.
  writeProgramFile(kPreInstallExecFile, line + "\n" + std::string(260 - line.size() - 1, '#'));  // 260 bytes
  ServiceSettings settings;
  settings.preInstallExecTimeout = 30;
  runPreInstallExec(settings, kPackage, queue_, logLine);  // preInstallExec off
  EXPECT_FALSE(fs::exists(*platform::hostPath(u"C:\\marker.txt")));
  auto quoted = queue_;
  // The command line uses no placeholder at all, so a quote in the model is enough to refuse the
  // run even where the model would not be inserted.
  quoted.model = u"Laser \"5\"";
  settings.preInstallExec = true;
  runPreInstallExec(settings, kPackage, quoted, logLine);
  EXPECT_FALSE(fs::exists(*platform::hostPath(u"C:\\marker.txt")));
  runPreInstallExec(settings, kPackage, queue_, logLine);
  ASSERT_FALSE(marker().empty());
  EXPECT_EQ(marker()[0], "x");
}

class InstalledDrivers : public printertest::SpoolerTest {};

TEST_F(InstalledDrivers, ADriverIsFoundWithoutRegardToCase) {
  const auto folder = *platform::hostPath(u"C:\\Windows\\System32\\spool\\drivers\\x64");
  fs::create_directories(folder);
  // AddPrinterDriverExW expects the files in the driver folder beforehand, so they are made before
  // the driver is registered.
  for (const char* file : {"unidrv.dll", "model.gpd", "unidrvui.dll"}) std::ofstream(folder / file) << "driver file";
  // DRIVER_INFO_3W takes pointers to writable text, so the names live in strings that outlast the
  // call.
  std::u16string name = u"Office Laser 9", driver = u"unidrv.dll", data = u"model.gpd", config = u"unidrvui.dll";
  DRIVER_INFO_3W info{};
  info.cVersion = 3;
  info.pName = name.data();
  info.pDriverPath = driver.data();
  info.pDataFile = data.data();
  info.pConfigFile = config.data();
  ASSERT_TRUE(AddPrinterDriverExW(nullptr, 3, reinterpret_cast<LPBYTE>(&info), APD_COPY_NEW_FILES));
  EXPECT_TRUE(isPrinterDriverInstalled(u"office LASER 9"));
  // One name is the start of the registered name and the next extends it; refusing both shows that
  // whole names are compared.
  EXPECT_FALSE(isPrinterDriverInstalled(u"Office Laser"));
  EXPECT_FALSE(isPrinterDriverInstalled(u"Office Laser 99"));
}

}  // namespace
