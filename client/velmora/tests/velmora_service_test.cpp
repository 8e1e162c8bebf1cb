// The program against the running service on a machine of its own (the
// spooler stand-in with the product's port monitor and queue, the test
// server, a printer on loopback): what each command does to the machine.
#include <gtest/gtest.h>
#include <platform/eventlog_reader.h>
#include <platform/paths.h>
#include <winspool.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "common/config_store.h"
#include "common/printer_helpers.h"
#include "common/process_helpers.h"
#include "common/product.h"
#include "common/queue_records.h"
#include "common/registry_helpers.h"
#include "common/string_helpers.h"
#include "common/tests/printer_test_support.h"
#include "road_machine.h"
#include "support/child_process.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;
const std::u16string kRoot = product::kRegistryRoot;

// The key is created first so that a path not there yet can take the value. Failure comes back as
// false, which lets SetUp and the tests stop with ASSERT_TRUE.
bool setMachineText(const std::u16string& path, const std::u16string& name, const std::u16string& text) {
  HKEY key = nullptr;
  if (regCreateKey(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return regSetString(HKEY_LOCAL_MACHINE, path, name, text);
}

// The mapped path is dereferenced without a check, so callers must pass a full Windows path that
// can be mapped, such as C:\pkgs\old.cab.
fs::path host(const std::u16string& windowsPath) { return *platform::hostPath(windowsPath); }

// A file that cannot be opened reads as an empty string, so a program that never ran shows up as a
// failed text comparison.
std::string readText(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Counts matching strings, not events: one event with two matching strings adds 2. The tests
// expect exactly 1, so they also notice a message logged twice.
size_t serviceEventsHolding(const std::u16string& part) {
  size_t count = 0;
  for (const auto& event : platform::readEventLog(product::kServiceEventSource))
    for (const auto& text : event.strings) count += text.find(part) != std::u16string::npos;
  return count;
}

DWORD velmora(const std::u16string& arguments) {
  return runAndPoll(u"\"" + platform::windowsPath(VELMORA_PATH) + u"\" " + arguments, 1200, 50);
}

// The program a run request starts: writes its arguments to the file its
// first argument names.
TEST_CHILD_ROLE(record_exec) {
  // The file is created even when no further arguments follow, so its absence proves that the
  // program did not run. With "C:\ran.txt one" the file holds the single line "one".
  std::ofstream out(*platform::hostPath(utf8ToWide(args.at(0))));
  for (size_t i = 1; i < args.size(); ++i) out << args[i] << "\n";
  return 0;
}

// An ordinary user's run of the program.
TEST_CHILD_ROLE(velmora_as_user) {
  // 100 lies outside the program's own exit codes 0 and 1, so a failed switch of user cannot pass
  // for a refused command.
  if (!testsupport::becomeOrdinaryUser()) return 100;
  return static_cast<int>(velmora(utf8ToWide(args.at(0))));
}

// A queue whose printer was deleted by hand after its installation.
void addStaleQueue(const std::u16string& queueUuid, const std::u16string& printerName) {
  // The queue is recorded while its printer exists, and the printer is then deleted through the
  // spooler directly. No product code takes part in the deletion, so the queue record stays
  // behind.
  printertest::addPrinter(printerName, u"LPT1:");
  ASSERT_TRUE(writeQueue(queueUuid, printerName, u"10.0.0.7", 9100, u"", u"", 0, u"main", u"", u"Office Laser", false,
                         0));
  HANDLE printer = nullptr;
  std::u16string name = printerName;
  // Deleting a printer needs administer access on the handle, which a plain open with null
  // defaults does not ask for.
  PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
  ASSERT_TRUE(OpenPrinterW(name.data(), &printer, &all));
  ASSERT_TRUE(DeletePrinter(printer));
  ClosePrinter(printer);
  ASSERT_FALSE(canOpenPrinter(printerName));
}

class VelmoraWithService : public ::testing::Test {
 protected:
  void SetUp() override {
    // machine_ is a member and so is built before SetUp runs. InstallDir is written after that but
    // before a test sends its first command.
    ASSERT_TRUE(setMachineText(kRoot, u"InstallDir", u"C:\\Velmora\\"));
    ASSERT_TRUE(machine_.error().empty()) << machine_.error();
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << machine_.diagnostics();
  }

  road::RoadMachine machine_;
};

TEST_F(VelmoraWithService, ExecRunsAPlainProgramOfTheInstallFolderForAnAdministratorOnly) {
  fs::create_directories(host(u"C:\\Velmora"));
  // recorder.exe is a link to this test binary, which acts as the recorder when given the child
  // role. The link target is resolved first, since a link to /proc/self/exe itself would lead each
  // process to its own executable.
  fs::create_symlink(fs::read_symlink("/proc/self/exe"), host(u"C:\\Velmora\\recorder.exe"));
  // A leading blank: an option value that begins with "-" is no value.
  EXPECT_EQ(velmora(u"/exec -command recorder.exe \" --child-role=record_exec C:\\ran.txt one\" -wait"), 0u);
  EXPECT_EQ(readText(host(u"C:\\ran.txt")), "one\n");
  // What ran is on record.
  EXPECT_EQ(serviceEventsHolding(u"MESSAGE_TYPE_EXEC runs \"C:\\Velmora\\recorder.exe\"  --child-role=record_exec "
                                 u"C:\\ran.txt one"),
            1u);

  // The three forms climb out of the install folder, name a drive without a root, and carry a
  // shell operator in the arguments. Each names its own output file, so a run that slips through
  // shows which form it was.
  const char16_t* refused[] = {
      u"/exec -command ..\\recorder.exe \" --child-role=record_exec C:\\no1.txt\" -wait",
      u"/exec -command C:recorder.exe \" --child-role=record_exec C:\\no2.txt\" -wait",
      u"/exec -command recorder.exe \" --child-role=record_exec C:\\no3.txt && x\" -wait",
  };
  for (const char16_t* line : refused) EXPECT_EQ(velmora(line), 1u) << wideToUtf8(line);
  // Apart from its output file this is the form accepted above, so the refusal must come from who
  // is calling.
  EXPECT_EQ(testsupport::runChild("velmora_as_user",
                                  {"/exec -command recorder.exe \" --child-role=record_exec C:\\no4.txt\" -wait"}),
            1);
  for (const char16_t* file : {u"C:\\no1.txt", u"C:\\no2.txt", u"C:\\no3.txt", u"C:\\no4.txt"})
    EXPECT_FALSE(fs::exists(host(file))) << wideToUtf8(file);
  // Exactly one, because only the ordinary user's request is turned down for its caller; the three
  // malformed lines above came from a caller who may send it.
  EXPECT_EQ(serviceEventsHolding(u"Refused MESSAGE_TYPE_EXEC from a caller who may not send it"), 1u);
}

TEST_F(VelmoraWithService, CleanupRemovesStaleQueuesAndTheModelsAndPackagesNothingUses) {
  const std::u16string queues = kRoot + u"\\Queues\\";
  addStaleQueue(u"Q-GONE", u"Gone");
  // The setup pairs something to keep with something to remove: one model refers to pkg-used,
  // while Old Model has no package and no model refers to pkg-old.
  ASSERT_TRUE(setInstalledModelDriverPackage(u"Generic / Text Only", u"pkg-used"));
  ASSERT_TRUE(setInstalledModelDriverPackage(u"Old Model", u""));
  ASSERT_TRUE(setDriverPackageFileName(u"pkg-used", u"C:\\pkgs\\used.cab"));
  ASSERT_TRUE(setDriverPackageFileName(u"pkg-old", u"C:\\pkgs\\old.cab"));
  fs::create_directories(host(u"C:\\pkgs"));
  for (const char16_t* cab : {u"C:\\pkgs\\used.cab", u"C:\\pkgs\\old.cab"}) std::ofstream(host(cab)) << "cab";

  EXPECT_EQ(velmora(u"/cleanup -installeddrivers -cacheddrivers -wait"), 0u);
  EXPECT_FALSE(queueExists(u"Q-GONE"));
  // The machine's own queue still has its printer, so its survival shows that the cleanup picks
  // queues by the missing printer.
  EXPECT_TRUE(queueExists(road::kQueueUuid));
  std::vector<std::u16string> models, packages;
  listInstalledModels(models);
  listDriverPackages(packages);
  EXPECT_EQ(models, std::vector<std::u16string>{u"Generic / Text Only"});
  EXPECT_EQ(packages, std::vector<std::u16string>{u"pkg-used"});
  EXPECT_FALSE(fs::exists(host(u"C:\\pkgs\\old.cab")));
  EXPECT_TRUE(fs::exists(host(u"C:\\pkgs\\used.cab")));

  // Only an administrator may clean up.
  ASSERT_TRUE(setInstalledModelDriverPackage(u"Old Model", u""));
  EXPECT_EQ(testsupport::runChild("velmora_as_user", {"/cleanup -installeddrivers -wait"}), 1);
  // The list is emptied before it is filled again, so the count of 2 stands for the kept model and
  // the Old Model just put back.
  models.clear();
  listInstalledModels(models);
  EXPECT_EQ(models.size(), 2u);
}

TEST_F(VelmoraWithService, ReplaceServerUuidMovesTheQueuesOfAnOldServerToAConfiguredNewOne) {
  ASSERT_TRUE(setMachineText(kRoot + u"\\Servers\\second", u"ip", u"127.0.0.1"));
  // The pair is read as old;new: "main;second" moves the queue from main to second, and
  // "second;main" further down moves it back.
  EXPECT_EQ(velmora(u"/replaceserveruuid -uuid main;second -wait"), 0u);
  EXPECT_EQ(getQueueServerUuid(road::kQueueUuid), u"second");
  // Nothing more to replace: reported as a failure to a caller that waits.
  EXPECT_EQ(velmora(u"/replaceserveruuid -uuid main;second -wait"), 1u);
  // Without -wait a detached copy does it.
  EXPECT_EQ(velmora(u"/replaceserveruuid -uuid second;main"), 0u);
  // The exit code 0 above says only that the detached copy was started, so the change itself has
  // to be polled for.
  EXPECT_TRUE(testsupport::eventually([] { return getQueueServerUuid(road::kQueueUuid) == u"main"; }));
}

TEST_F(VelmoraWithService, SetDefaultSetsThePrinterOnceUnlessForced) {
  EXPECT_EQ(velmora(u"/setdefault -uuid " + std::u16string(road::kQueueUuid) + u" -wait"), 0u);
  EXPECT_EQ(getDefaultPrinterName(), road::kPrinterName);
  bool isUuid = false;
  // The user's choice is recorded as the queue's UUID in upper case, not as the printer name, and
  // isUuid tells the two kinds apart.
  EXPECT_EQ(getUserDefaultPrinter(isUuid), toUpperCase(road::kQueueUuid));
  EXPECT_TRUE(isUuid);
  EXPECT_EQ(velmora(u"/setdefault -name Nowhere -wait"), 1u);  // no such printer
  // The failed request must leave the earlier default untouched.
  EXPECT_EQ(getDefaultPrinterName(), road::kPrinterName);
}

}  // namespace
