// The spooler's port monitors and ports, with real monitor libraries loaded
// in a real spooler process.
#include <errhandlingapi.h>
#include <gtest/gtest.h>
#include <libloaderapi.h>
#include <platform/paths.h>
#include <pwd.h>
#include <unistd.h>
#include <winerror.h>
#include <winreg.h>
#include <winsplp.h>
#include <winspool.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "spooler_fixture.h"
#include "support/child_process.h"
#include "support/temp_machine_root.h"

namespace {

using namespace spoolertest;

// It ends in a backslash so that a monitor's name, or a path below it such as "Test
// Monitor\Ports\NEW1:", can be appended directly.
const std::u16string kMonitorsKey = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\";

// Whatever makes the open fail counts as "no key", not just a missing one, so a false result alone
// doesn't tell absence from a refused read.
bool keyExists(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Holds copies of the strings, so a Port stays valid after the enumeration buffer it was read from
// is gone.
struct Port {
  std::u16string name, monitor, description;
  // Order looks at the name alone, while equality below compares all three members. Two ports of
  // the same name are therefore equivalent for sorting but can still differ in a comparison.
  friend bool operator<(const Port& a, const Port& b) { return a.name < b.name; }
  friend bool operator==(const Port&, const Port&) = default;
};

// The ports of the test monitors (the shipped monitors list theirs too).
std::vector<Port> ports() {
  DWORD needed = 0, returned = 0;
  // This call is meant to fail: without a buffer it just reports in needed how many bytes the
  // second call has to offer.
  EnumPortsW(nullptr, 2, nullptr, 0, &needed, &returned);
  std::vector<BYTE> buffer(needed);
  std::vector<Port> result;
  // A failed enumeration gives an empty list, which then shows up as a mismatch in the calling
  // test.
  if (!EnumPortsW(nullptr, 2, buffer.data(), needed, &needed, &returned)) return result;
  // The records stand at the front of the buffer as an array. The strings they point to are copied
  // into result before the buffer is destroyed.
  const auto* info = reinterpret_cast<const PORT_INFO_2W*>(buffer.data());
  for (DWORD i = 0; i < returned; ++i)
    if (std::u16string(info[i].pDescription) == u"Test Port")
      result.push_back({info[i].pPortName, info[i].pMonitorName, info[i].pDescription});
  // The expected lists are written in name order, so sorting keeps them independent of the order
  // in which the monitors are asked.
  std::sort(result.begin(), result.end());
  return result;
}

// The structure is a PORT_INFO_1W whatever level says. That lets a test pass level 2 and see it
// refused, while ordinary calls leave the default. The names are copied because the API takes
// pointers to writable characters.
bool addPort(const char16_t* name, const char16_t* monitor, DWORD level = 1) {
  std::u16string port = name, monitorName = monitor;
  PORT_INFO_1W info{port.data()};
  return AddPortExW(nullptr, level, reinterpret_cast<LPBYTE>(&info), monitorName.data());
}

bool deletePort(const char16_t* name) {
  std::u16string port = name;
  return DeletePortW(nullptr, nullptr, port.data());
}

using MonitorHost = SpoolerWithMonitors;

TEST_F(MonitorHost, LoadsEachMonitorByItsEntryPointAndShutsItDownAtStop) {
  // Ending the spooler first puts the unloading lines into the logs before they are read.
  spooler_.reset();
  // The log is expected to give the library's bare file name, so the directory is stripped from
  // the path before comparing.
  const std::string driver2 = std::filesystem::path(TESTMON2_FILE).filename().string();
  // Comparing the whole log fixes the order as well as the content: load, initialise, shut down,
  // unload, once each. The structure sizes come from sizeof here, so a spooler that fills in
  // different sizes fails the test.
  EXPECT_EQ(monitorLog("testmon2"),
            (std::vector<std::string>{"DllMain 1",
                                      "InitializePrintMonitor2 cbSize " + std::to_string(sizeof(MONITORINIT)) +
                                          " local 1 reg " + std::to_string(sizeof(MONITORREG)) + " driver " + driver2,
                                      "Shutdown 1", "DllMain 0"}));
  const std::string driverEx = std::filesystem::path(TESTMONEX_FILE).filename().string();
  // This monitor's entry point is given its registry path instead of a MONITORINIT, and its log
  // has no Shutdown line between loading and unloading.
  EXPECT_EQ(monitorLog("testmonex"),
            (std::vector<std::string>{
                "DllMain 1",
                "InitializePrintMonitor SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Legacy Monitor driver " +
                    driverEx,
                "DllMain 0"}));
}

TEST_F(MonitorHost, EnumPortsGathersEveryMonitorsPortsWithAnExactSize) {
  EXPECT_EQ(ports(), (std::vector<Port>{{u"OLD1:", u"Legacy Monitor", u"Test Port"},
                                        {u"TEST1:", u"Test Monitor", u"Test Port"},
                                        {u"TEST2:", u"Test Monitor", u"Test Port"}}));
  // Remembers the count from level 1, so that level 2 can be required to list just as many ports.
  // The loop has to take level 1 first.
  DWORD all = 0;
  for (DWORD level : {1u, 2u}) {
    // returned starts at 7 so that the zero expected below can only come from the call itself.
    DWORD needed = 0, returned = 7;
    SetLastError(0);
    EXPECT_FALSE(EnumPortsW(nullptr, level, nullptr, 0, &needed, &returned));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(returned, 0u);
    std::vector<BYTE> buffer(needed);
    DWORD again = 0;
    // One byte less than the reported size must fail and the reported size must succeed, which
    // together show that needed is exact and not merely large enough.
    EXPECT_FALSE(EnumPortsW(nullptr, level, buffer.data(), needed - 1, &again, &returned));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(again, needed);
    ASSERT_TRUE(EnumPortsW(nullptr, level, buffer.data(), needed, &again, &returned));
    // The failure above left ERROR_INSUFFICIENT_BUFFER and nothing has reset it since, so this
    // requires a successful call to set the last error to ERROR_SUCCESS.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_GE(returned, 3u);  // with the shipped monitors' ports
    if (level == 1) all = returned;
    EXPECT_EQ(returned, all);
  }
  DWORD needed = 0, returned = 0;
  EXPECT_FALSE(EnumPortsW(nullptr, 3, nullptr, 0, &needed, &returned));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
}

TEST_F(MonitorHost, PortsAreAddedAndDeletedThroughTheirMonitor) {
  ASSERT_TRUE(addPort(u"NEW1:", u"Test Monitor")) << GetLastError();
  // The lower-case name must find the monitor registered as "Legacy Monitor"; the log line checked
  // below carries the registered spelling.
  ASSERT_TRUE(addPort(u"NEW2:", u"legacy monitor")) << GetLastError();
  EXPECT_TRUE(logHas("testmon2", "AddPortEx NEW1: for Test Monitor"));
  EXPECT_TRUE(logHas("testmonex", "AddPortEx NEW2: for Legacy Monitor"));
  EXPECT_TRUE(keyExists(kMonitorsKey + u"Test Monitor\\Ports\\NEW1:"));
  // Three ports at the start plus NEW1: and NEW2: make five.
  EXPECT_EQ(ports().size(), 5u);

  // Closing the handle leaves the printer in place, and it goes on naming NEW1:. The last refusal
  // below depends on that.
  ClosePrinter(addPrinter(u"Busy", u"NEW1:"));
  // Each row pairs a call that must fail with its error code. The calls are wrapped in lambdas so
  // that they run inside the loop, after the last error has been cleared, and not while the table
  // is built.
  struct Refusal {
    std::function<bool()> call;
    DWORD error;
  } refusals[] = {
      {[] { return addPort(u"NEW3:", u"No Such Monitor"); }, ERROR_UNKNOWN_PRINT_MONITOR},
      {[] { return addPort(u"NEW3:", u"Test Monitor", 2); }, ERROR_INVALID_LEVEL},
      {[] { return addPort(u"TEST1:", u"Test Monitor"); }, ERROR_ALREADY_EXISTS},  // the monitor's own answer
      {[] { return deletePort(u"NOPE:"); }, ERROR_UNKNOWN_PORT},
      {[] { return deletePort(u"NEW1:"); }, ERROR_BUSY},  // a printer uses it
  };
  for (const auto& refusal : refusals) {
    // Without this reset, a code left by an earlier row could be mistaken for this row's answer.
    SetLastError(0);
    EXPECT_FALSE(refusal.call());
    EXPECT_EQ(GetLastError(), refusal.error);
  }

  // The port was added as NEW2:, so the lookup has to ignore case. The monitor is still handed the
  // caller's spelling, as the log line shows.
  EXPECT_TRUE(deletePort(u"new2:"));
  EXPECT_TRUE(logHas("testmonex", "DeletePort new2:"));
  // Five less the deleted one is four, so NEW1: survived its refused deletion and no NEW3: was
  // left behind.
  EXPECT_EQ(ports().size(), 4u);
}

TEST_F(MonitorHost, PortCallsAreBoundFromTheSpoolerLibrariesAtRunTime) {
  using EnumPorts = BOOL (*)(LPWSTR, DWORD, LPBYTE, DWORD, LPDWORD, LPDWORD);
  using AddPortEx = BOOL (*)(LPWSTR, DWORD, LPBYTE, LPWSTR);
  HMODULE spoolss = LoadLibraryW(u"SPOOLSS.DLL");
  HMODULE winspool = LoadLibraryW(u"winspool.drv");
  ASSERT_TRUE(spoolss && winspool);
  // One function is taken from each library. The port added through winspool.drv must then appear
  // in the list read through SPOOLSS.DLL, so both have to reach the same spooler.
  auto enumPorts = reinterpret_cast<EnumPorts>(GetProcAddress(spoolss, "EnumPortsW"));
  auto addPortEx = reinterpret_cast<AddPortEx>(GetProcAddress(winspool, "AddPortExW"));
  ASSERT_TRUE(enumPorts && addPortEx);
  std::u16string name = u"BOUND:", monitor = u"Test Monitor";
  PORT_INFO_1W info{name.data()};
  ASSERT_TRUE(addPortEx(nullptr, 1, reinterpret_cast<LPBYTE>(&info), monitor.data()));
  DWORD needed = 0, returned = 0;
  EXPECT_FALSE(enumPorts(nullptr, 1, nullptr, 0, &needed, &returned));
  std::vector<BYTE> buffer(needed);
  ASSERT_TRUE(enumPorts(nullptr, 1, buffer.data(), needed, &needed, &returned));
  const auto* ports = reinterpret_cast<const PORT_INFO_1W*>(buffer.data());
  // Other ports are listed too, so the new one is searched for. Building a string from the literal
  // makes this a comparison of characters, not of pointers.
  EXPECT_TRUE(
      std::any_of(ports, ports + returned, [](const PORT_INFO_1W& p) { return p.pName == std::u16string(u"BOUND:"); }));
  // Released last, because enumPorts and addPortEx point into these libraries.
  FreeLibrary(spoolss);
  FreeLibrary(winspool);
}

TEST_F(MonitorHost, APortThatIsPrintingCannotBeDeleted) {
  HANDLE printer = addPrinter(u"Printer", u"TEST2:");
  // The temporary stream creates an empty file and closes it at once. While the file exists, the
  // test monitor holds the job inside WritePort.
  std::ofstream(monitorFile("hold-write"));
  const DWORD id = printDocument(printer, u"long", pattern(10));
  // Without this wait the deletion could be tried before the job has reached the port, and
  // ERROR_BUSY would then prove nothing about printing.
  ASSERT_TRUE(testsupport::eventually([] { return logHas("testmon2", "WritePort held"); }));
  ASSERT_TRUE(DeletePrinter(printer));  // no printer names the port now, but it prints
  SetLastError(0);
  EXPECT_FALSE(deletePort(u"TEST2:"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
  std::filesystem::remove(monitorFile("hold-write"));
  // Removing the file lets the held write go on; the ClosePort line shows that the job has let go
  // of the port.
  ASSERT_TRUE(testsupport::eventually([] { return logHas("testmon2", "ClosePort TEST2:"); }));
  EXPECT_TRUE(printed(id));
  // The monitor's log line may come before the spooler itself has finished with the port, so the
  // deletion is retried until it succeeds.
  EXPECT_TRUE(testsupport::eventually([] { return deletePort(u"TEST2:"); }));
  ClosePrinter(printer);
}

// An ordinary user may list ports but neither add, delete nor install.
TEST_CHILD_ROLE(portsAsOrdinaryUser) {
  // The group has to change first: once the user id is no longer root, setgid would be refused.
  // Exit code 100 marks a failed setup, while 1 to 4 name the check that failed.
  if (setgid(65534) != 0 || setuid(65534) != 0) return 100;
  DWORD needed = 0, returned = 0;
  EnumPortsW(nullptr, 1, nullptr, 0, &needed, &returned);
  // A size that is not zero, with the "buffer too small" error, is enough to show that listing is
  // permitted, so no second call is made.
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) return 1;
  // Both an unexpected success and a failure for another reason count as wrong. The last error is
  // read only when the call has failed.
  if (addPort(u"MINE:", u"Test Monitor") || GetLastError() != ERROR_ACCESS_DENIED) return 2;
  if (deletePort(u"TEST1:") || GetLastError() != ERROR_ACCESS_DENIED) return 3;
  std::u16string name = u"Mine", library = u"testmon2.dll";
  MONITOR_INFO_2W info{name.data(), nullptr, library.data()};
  if (AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info)) || GetLastError() != ERROR_ACCESS_DENIED) return 4;
  return 0;
}

TEST_F(MonitorHost, OnlyAdministratorsChangePortsAndMonitors) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process of another user";
  // The child runs as another user and must be able to pass through the machine root. The bits are
  // added to the existing permissions, not put in their place.
  std::filesystem::permissions(testsupport::machineRootPath(),
                               std::filesystem::perms::others_exec | std::filesystem::perms::group_exec,
                               std::filesystem::perm_options::add);
  EXPECT_EQ(testsupport::runChild("portsAsOrdinaryUser"), 0);
  // The original three ports are still there, so the child's refused calls changed nothing.
  EXPECT_EQ(ports().size(), 3u);
}

TEST_F(MonitorHost, AddMonitorRegistersAndLoadsAMonitorOrLeavesNoTrace) {
  // A second copy of the library, found in the system folder by its bare name.
  std::filesystem::copy_file(TESTMON2_FILE, *platform::hostPath(u"C:\\Windows\\System32\\testmon3.dll"));
  std::u16string name = u"Third Monitor", environment = u"Windows x64", library = u"testmon3.dll";
  MONITOR_INFO_2W info{name.data(), environment.data(), library.data()};
  ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info))) << GetLastError();
  // The copy logs under its own name, which keeps this load apart from that of testmon2.
  EXPECT_TRUE(logHas("testmon3", "InitializePrintMonitor2 cbSize " + std::to_string(sizeof(MONITORINIT)) +
                                     " local 1 reg " + std::to_string(sizeof(MONITORREG)) + " driver testmon3.dll"));
  ASSERT_TRUE(addPort(u"THIRD:", u"Third Monitor"));
  EXPECT_TRUE(logHas("testmon3", "AddPortEx THIRD: for Third Monitor"));

  std::u16string missingName = u"Missing", missingLibrary = u"nowhere.dll", otherEnvironment = u"Windows NT x86";
  // Each row has one thing wrong: a name already in use, a library that doesn't exist, a foreign
  // environment, an unsupported level. The last three share the name "Missing", so the single key
  // check after the loop covers them together.
  struct Case {
    MONITOR_INFO_2W info;
    DWORD level;
    DWORD error;
  } cases[] = {
      {{name.data(), nullptr, library.data()}, 2, ERROR_PRINT_MONITOR_ALREADY_INSTALLED},
      {{missingName.data(), nullptr, missingLibrary.data()}, 2, ERROR_MOD_NOT_FOUND},
      {{missingName.data(), otherEnvironment.data(), library.data()}, 2, ERROR_INVALID_ENVIRONMENT},
      {{missingName.data(), nullptr, library.data()}, 1, ERROR_INVALID_LEVEL},
  };
  for (auto& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(AddMonitorW(nullptr, c.level, reinterpret_cast<LPBYTE>(&c.info)));
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_FALSE(keyExists(kMonitorsKey + u"Missing"));
  restartSpooler();  // the registration lasts, with the port its monitor keeps
  // The usual three ports plus THIRD: make four.
  EXPECT_EQ(ports().size(), 4u);
  // Two loads are expected, one by AddMonitorW and one by the restarted spooler, which is still
  // running and so hasn't unloaded its copy. The exact count also shows that the refused calls
  // didn't load the library again.
  const auto log = monitorLog("testmon3");
  EXPECT_EQ(std::count(log.begin(), log.end(), "DllMain 0"), 1);  // the first spooler's stop
  EXPECT_EQ(std::count(log.begin(), log.end(), "DllMain 1"), 2);
}

// XcvDataW through an Xcv handle, with the size protocol of the monitor.
std::string xcvCall(HANDLE xcv, const char16_t* dataName, const std::string& input, DWORD* status) {
  // Answers must fit into 64 bytes. A longer one would come back as a failing status and so as an
  // empty string.
  std::string output(64, '\0');
  DWORD needed = 0;
  if (!XcvDataW(xcv, dataName, reinterpret_cast<PBYTE>(const_cast<char*>(input.data())),
                static_cast<DWORD>(input.size()), reinterpret_cast<PBYTE>(output.data()),
                static_cast<DWORD>(output.size()), &needed, status))
    return "call failed";
  // An empty result can mean a failing status or an empty answer, so callers that expect "" have
  // to look at status too. A failure of XcvDataW itself gives "call failed" instead.
  return *status == ERROR_SUCCESS ? output.substr(0, needed) : "";
}

TEST_F(MonitorHost, XcvHandlesReachTheMonitorsXcvMembers) {
  PRINTER_DEFAULTSW admin{nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
  // The word after the comma chooses the kind of object, and the rest of the name is the monitor
  // or the port to open.
  HANDLE monitor = openPrinter(u",XcvMonitor Test Monitor", &admin);
  HANDLE port = openPrinter(u",XcvPort TEST2:", &admin);
  ASSERT_TRUE(monitor && port) << GetLastError();
  EXPECT_TRUE(logHas("testmon2", "XcvOpenPort (null) " + std::to_string(SERVER_ACCESS_ADMINISTER)));
  // Starting from a value other than ERROR_SUCCESS means that a call which never writes the status
  // can't pass for a success.
  DWORD status = 99;
  EXPECT_EQ(xcvCall(monitor, u"Echo", "hello", &status), "hello");
  EXPECT_EQ(xcvCall(port, u"Object", "", &status), "TEST2:");
  EXPECT_EQ(xcvCall(port, u"Nothing", "", &status), "");
  EXPECT_EQ(status, static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  std::string small(2, '\0');
  DWORD needed = 0;
  std::string input = "longer than two";
  // The call succeeds although the buffer is too small: the monitor's refusal arrives in status,
  // and needed reports the full 15 bytes of the input.
  ASSERT_TRUE(XcvDataW(monitor, u"Echo", reinterpret_cast<PBYTE>(input.data()), static_cast<DWORD>(input.size()),
                       reinterpret_cast<PBYTE>(small.data()), 2, &needed, &status));
  EXPECT_EQ(status, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(needed, input.size());

  EXPECT_TRUE(ClosePrinter(port));
  EXPECT_TRUE(logHas("testmon2", "XcvClosePort TEST2:"));
  EXPECT_FALSE(XcvDataW(port, u"Echo", nullptr, 0, nullptr, 0, &needed, &status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  ClosePrinter(monitor);

  struct Refusal {
    const char16_t* name;
    DWORD error;
  } refusals[] = {
      {u",XcvMonitor No Such Monitor", ERROR_UNKNOWN_PRINT_MONITOR},
      {u",XcvPort NOPE:", ERROR_UNKNOWN_PORT},
      // Its table is too short for the Xcv members it fills.
      {u",XcvMonitor Legacy Monitor", ERROR_NOT_SUPPORTED},
  };
  for (const auto& refusal : refusals) {
    SetLastError(0);
    EXPECT_EQ(openPrinter(refusal.name, &admin), nullptr);
    // The message shows the first 12 characters of the name, narrowed to char. The shortest name
    // in the table has 14, so the range stays inside the string.
    EXPECT_EQ(GetLastError(), refusal.error) << std::string(refusal.name, refusal.name + 12);
  }
  // The refusal has to come without a call into the monitor, so its log must have no line that
  // mentions Xcv.
  for (const auto& line : monitorLog("testmonex")) EXPECT_EQ(line.find("Xcv"), std::string::npos) << line;
}

}  // namespace
