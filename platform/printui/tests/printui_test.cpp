// The printer tool run as Windows runs it: "rundll32 printui.dll,PrintUIEntry"
// started by CreateProcessW, against the spooler stand-in.
#include <errhandlingapi.h>
#include <gtest/gtest.h>
#include <handleapi.h>
#include <platform/message_box_journal.h>
#include <platform/paths.h>
#include <platform/printer_tool_journal.h>
#include <processthreadsapi_process.h>
#include <synchapi.h>
#include <winerror.h>
#include <winreg.h>
#include <winspool.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/platform_process.h"

namespace {

// Runs the command line and waits for its end (a hang guard of 60 s); the
// exit code, or ~0 when it did not start or end.
DWORD run(const std::u16string& commandLine) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write to its command line, so it gets a copy of its own.
  std::u16string line = commandLine;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return ~0u;
  // ~0 stays when the wait runs out, which keeps a hang apart from rundll32's own 0 and 1.
  DWORD code = ~0u;
  if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return code;
}

std::u16string printui(const std::u16string& arguments) {
  return u"rundll32 printui.dll,PrintUIEntry " + arguments;
}

using DataTree = std::map<std::u16string, std::pair<DWORD, std::vector<BYTE>>>;

// Two printers on one spooler: the tests save from source_ and restore to target_, then compare
// what the spooler reports. The tool runs in processes of its own, so its effects are seen through
// the spooler, the settings file and the journals.
class PrinterTool : public ::testing::Test {
 protected:
  // The printers differ in name, port and data, so a restore that did nothing would show. "Stale"
  // is set only on the target and must vanish when the trees are replaced; "Finisher" checks that
  // keys below a tree are carried along.
  void SetUp() override {
    source_ = add(u"Office A", u"FILE:");
    target_ = add(u"Office B", u"LPT1:");
    setCopies(source_, 4);
    setValue(source_, u"PrinterDriverData", u"Tray", 2);
    setValue(source_, u"PrinterDriverData\\Finisher", u"Staple", 1);
    setValue(source_, u"DsDriver", u"printColor", 1);
    setValue(target_, u"PrinterDriverData", u"Stale", 9);
  }
  void TearDown() override {
    ClosePrinter(source_);
    ClosePrinter(target_);
  }

  HANDLE add(const std::u16string& name, const std::u16string& port) {
    // PRINTER_INFO_2W takes writable pointers, so the texts are copied into locals that live until
    // AddPrinterW returns.
    std::u16string n = name, p = port, driver = u"Generic Text";
    PRINTER_INFO_2W info{};
    info.pPrinterName = n.data();
    info.pPortName = p.data();
    info.pDriverName = driver.data();
    HANDLE printer = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    EXPECT_NE(printer, nullptr) << GetLastError();
    return printer;
  }

  // The printer's level 8 DEVMODE as its bytes alone: the first call only asks for the size, the
  // second fills the buffer. The structure's full length is dmSize plus the dmDriverExtra bytes
  // that follow it.
  std::vector<BYTE> devModeOf(HANDLE printer) {
    DWORD needed = 0;
    GetPrinterW(printer, 8, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    EXPECT_TRUE(GetPrinterW(printer, 8, buffer.data(), needed, &needed));
    const DEVMODEW* d = reinterpret_cast<PRINTER_INFO_8W*>(buffer.data())->pDevMode;
    const auto* bytes = reinterpret_cast<const BYTE*>(d);
    return std::vector<BYTE>(bytes, bytes + d->dmSize + d->dmDriverExtra);
  }

  short copiesOf(HANDLE printer) { return reinterpret_cast<const DEVMODEW*>(devModeOf(printer).data())->dmCopies; }

  void setCopies(HANDLE printer, short copies) {
    auto devMode = devModeOf(printer);
    auto* d = reinterpret_cast<DEVMODEW*>(devMode.data());
    d->dmCopies = copies;
    // dmFields tells which members count; without DM_COPIES the new dmCopies could be ignored.
    d->dmFields |= DM_COPIES;
    PRINTER_INFO_8W info{d};
    ASSERT_TRUE(SetPrinterW(printer, 8, reinterpret_cast<LPBYTE>(&info), 0)) << GetLastError();
  }

  void setValue(HANDLE printer, const std::u16string& key, const std::u16string& name, DWORD value) {
    // A failed ASSERT_ leaves only this helper: the caller goes on, with the test marked as
    // failed.
    ASSERT_EQ(SetPrinterDataExW(printer, key.c_str(), name.c_str(), REG_DWORD, reinterpret_cast<LPBYTE>(&value), 4),
              static_cast<DWORD>(ERROR_SUCCESS));
  }

  // The values of the printer's two driver trees, by "key|name".
  DataTree dataOf(HANDLE printer) {
    DataTree tree;
    // Only these keys are read, the ones SetUp writes; a key added there must be added here to be
    // compared.
    for (const std::u16string key : {u"PrinterDriverData", u"PrinterDriverData\\Finisher", u"DsDriver"}) {
      DWORD needed = 0, count = 0;
      // With no buffer, ERROR_MORE_DATA means that there are values to fetch; any other answer
      // leaves the key out of the map.
      if (EnumPrinterDataExW(printer, key.c_str(), nullptr, 0, &needed, &count) != ERROR_MORE_DATA) continue;
      std::vector<BYTE> buffer(needed);
      EXPECT_EQ(EnumPrinterDataExW(printer, key.c_str(), buffer.data(), needed, &needed, &count),
                static_cast<DWORD>(ERROR_SUCCESS));
      // The entries only point to their names and data, so both are copied into the tree before
      // the buffer goes.
      const auto* entries = reinterpret_cast<const PRINTER_ENUM_VALUESW*>(buffer.data());
      for (DWORD i = 0; i < count; ++i)
        tree[key + u"|" + entries[i].pValueName] = {entries[i].dwType,
                                                    std::vector<BYTE>(entries[i].pData, entries[i].pData + entries[i].cbData)};
    }
    return tree;
  }

  // Made before SetUp and destroyed after TearDown, so the spooler outlives both handles.
  testsupport::SpoolerProcess spooler_;
  HANDLE source_ = nullptr;
  HANDLE target_ = nullptr;
  // The quotes keep the blank in the name from splitting the argument; hostPath gets the path
  // without them.
  const std::u16string file_ = u"\"C:\\Windows\\Temp\\office a.dat\"";
};

TEST_F(PrinterTool, SavedSettingsRestoredOnAnotherPrinterGiveItTheFirstOnesSettings) {
  ASSERT_EQ(run(printui(u"/q /Ss /n \"Office A\" /a " + file_ + u" g d")), 0u);
  // "r" and "p" are needed because the printers' names and ports both differ.
  ASSERT_EQ(run(printui(u"/q /Sr /n \"Office B\" /a " + file_ + u" g d r p")), 0u);
  EXPECT_EQ(copiesOf(target_), 4);
  EXPECT_EQ(dataOf(target_), dataOf(source_));
  EXPECT_EQ(dataOf(target_).count(u"PrinterDriverData|Stale"), 0u);  // the trees are replaced, not merged
}

TEST_F(PrinterTool, TheFlagsChooseWhatIsRestored) {
  ASSERT_EQ(run(printui(u"/q /Ss /n \"Office A\" /a " + file_ + u" g d")), 0u);
  // Holds "Stale" = 9, which has to survive a restore without "d".
  const DataTree before = dataOf(target_);
  ASSERT_EQ(run(printui(u"/q /Sr /n \"Office B\" /a " + file_ + u" g r p")), 0u);
  EXPECT_EQ(copiesOf(target_), 4);
  EXPECT_EQ(dataOf(target_), before);

  // Saved without "g": there is no DEVMODE to restore.
  setCopies(target_, 1);
  // The target now has 1 copy and the source 4, so a DEVMODE restored by mistake would show. This
  // save replaces the earlier file, which did hold one.
  ASSERT_EQ(run(printui(u"/q /Ss /n \"Office A\" /a " + file_ + u" d")), 0u);
  ASSERT_EQ(run(printui(u"/q /Sr /n \"Office B\" /a " + file_ + u" g d r p")), 0u);
  EXPECT_EQ(copiesOf(target_), 1);
  EXPECT_EQ(dataOf(target_), dataOf(source_));
}

TEST_F(PrinterTool, ARestoreThatCannotBeDoneChangesNothingAndSaysWhy) {
  ASSERT_EQ(run(printui(u"/q /Ss /n \"Office A\" /a " + file_ + u" g d")), 0u);
  const auto devMode = devModeOf(target_);
  const DataTree data = dataOf(target_);
  // Another printer's file without "r" (its name) or "p" (its port), and a
  // damaged file: refused, shown in a box unless quiet.
  ASSERT_EQ(run(printui(u"/Sr /n \"Office B\" /a " + file_ + u" g d p")), 0u);
  // Here "p" is absent: the target's port LPT1: is not the saved FILE:.
  ASSERT_EQ(run(printui(u"/q /Sr /n \"Office B\" /a " + file_ + u" g d r")), 0u);
  const auto host = *platform::hostPath(u"C:\\Windows\\Temp\\office a.dat");
  // The form ends with the last value's data, so losing 3 bytes leaves that value shorter than its
  // stored size.
  std::filesystem::resize_file(host, std::filesystem::file_size(host) - 3);
  ASSERT_EQ(run(printui(u"/Sr /n \"Office B\" /a " + file_ + u" g d r p")), 0u);
  EXPECT_EQ(devModeOf(target_), devMode);
  EXPECT_EQ(dataOf(target_), data);

  const auto boxes = platform::readMessageBoxJournal();
  // Three refusals but two boxes: the one with "/q" stays silent.
  ASSERT_EQ(boxes.size(), 2u);
  for (const auto& box : boxes) EXPECT_EQ(box.caption, u"Printer User Interface");
  EXPECT_NE(boxes[0].text.find(u"/Sr"), std::u16string::npos);
}

TEST_F(PrinterTool, PropertiesOfAPrinterAreShownAndOfAnUnknownOneRefused) {
  ASSERT_EQ(run(u"RUNDLL32.EXE PRINTUI.DLL,PrintUIEntry /p /n \"Office A\""), 0u);
  ASSERT_EQ(run(printui(u"/p /n \"No Such Printer\"")), 0u);  // rundll32 ends with 0 whatever the entry did
  EXPECT_EQ(platform::readPrinterPropertiesJournal(), std::vector<std::u16string>{u"Office A"});
  const auto boxes = platform::readMessageBoxJournal();
  // The box comes from the unknown printer; Office A leaves its trace in the properties journal.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find(u"/p"), std::u16string::npos);
}

bool printerOpens(const std::u16string& name) {
  HANDLE printer = nullptr;
  if (!OpenPrinterW(const_cast<LPWSTR>(name.c_str()), &printer, nullptr)) return false;
  ClosePrinter(printer);
  return true;
}

std::u16string driverOf(const std::u16string& model) {
  DWORD needed = 0, count = 0;
  EnumPrinterDriversW(nullptr, nullptr, 3, nullptr, 0, &needed, &count);
  std::vector<BYTE> buffer(needed);
  // Without drivers needed stays 0; that and a failed listing both give an empty path.
  if (!needed || !EnumPrinterDriversW(nullptr, nullptr, 3, buffer.data(), needed, &needed, &count)) return u"";
  const auto* drivers = reinterpret_cast<const DRIVER_INFO_3W*>(buffer.data());
  for (DWORD i = 0; i < count; ++i)
    if (model == drivers[i].pName) return drivers[i].pDataFile;
  return u"";
}

TEST_F(PrinterTool, InstallFromAnInfAddsTheDriverAndThePrinter) {
  const std::u16string inf = u"C:\\Windows\\inf\\ntprint.inf";
  // "/r" is a switch with a value here, not the flag letter "r" of the restore tests.
  ASSERT_EQ(run(printui(u"/z /if /Gw /q /b \"Front\" /f \"" + inf + u"\" /r \"FILE:\" /m \"Generic PCL Laser\"")), 0u);
  EXPECT_TRUE(printerOpens(u"Front"));
  const auto dataFile = driverOf(u"Generic PCL Laser");
  // If driverOf finds nothing, npos + 1 wraps to 0 and the empty text is compared, so the check
  // fails without a throw.
  EXPECT_EQ(dataFile.substr(dataFile.find_last_of(u'\\') + 1), u"GENLASER.GPD");

  // "/u" takes the installed driver: no INF is needed any more.
  EXPECT_EQ(run(printui(u"/z /if /q /u /b \"Back\" /r \"FILE:\" /m \"Generic PCL Laser\" /f \"\"")), 0u);
  EXPECT_TRUE(printerOpens(u"Back"));

  // rundll32 ends with 0 whatever the tool did: the printer tells.
  EXPECT_EQ(run(printui(u"/z /if /q /b \"Side\" /f \"" + inf + u"\" /r \"FILE:\" /m \"No Such Model\"")), 0u);
  EXPECT_FALSE(printerOpens(u"Side"));
}

TEST_F(PrinterTool, Rundll32FindsItsModuleAndEntryOrEndsWithOne) {
  ASSERT_EQ(run(u"C:\\Windows\\System32\\rundll32.exe printui.dll,PrintUIEntry /q /Ss /n \"Office A\" /a " + file_ +
                u" g"),
            0u);
  EXPECT_TRUE(std::filesystem::exists(*platform::hostPath(u"C:\\Windows\\Temp\\office a.dat")));
  // These three end in different branches of rundll32's main: no module, no such entry, no comma
  // in the target.
  EXPECT_EQ(run(u"rundll32 nosuch.dll,Entry"), 1u);
  EXPECT_EQ(run(u"rundll32 printui.dll,NoSuchEntry"), 1u);
  EXPECT_EQ(run(u"rundll32 printui.dll"), 1u);
}

}  // namespace
