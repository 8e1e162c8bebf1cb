// The monitor's ports, its start and WaitForOutput: through the spooler
// process where the spooler takes part, else through the monitor's own
// table loaded in this process as the spooler loads it.
#include <platform/message_box_journal.h>
#include <platform/paths.h>
#include <winspool.h>

#include "monitor_fixture.h"
#include "monitor_harness.h"

namespace monitortest {
namespace {

// Holds copies of the strings, because the port structures only point into a buffer that is gone
// once the listing function returns.
struct Port {
  std::u16string name, monitor, description;
  friend bool operator==(const Port&, const Port&) = default;
};

// Used by gtest when a comparison fails. Only the name is printed, so ports that differ just in
// monitor or description look alike in the output. Narrowing each character this way suits the
// ASCII names used here.
std::ostream& operator<<(std::ostream& out, const Port& port) {
  return out << std::string(port.name.begin(), port.name.end());
}

// The port the monitor offers without any registry key. The lists expected below have it last.
const Port kBuiltIn{u"Velmora", u"Velmora", u"Velmora Port"};

// The spooler's ports of the monitor "Velmora", in the spooler's order.
std::vector<Port> spoolerPorts() {
  // The spooler reports the ports of all its monitors, so others are filtered out by monitor name.
  // The first call gets the size, and a failure of the second gives an empty list.
  DWORD needed = 0, returned = 0;
  EnumPortsW(nullptr, 2, nullptr, 0, &needed, &returned);
  std::vector<BYTE> buffer(needed);
  std::vector<Port> ports;
  if (!EnumPortsW(nullptr, 2, buffer.data(), needed, &needed, &returned)) return ports;
  const auto* info = reinterpret_cast<const PORT_INFO_2W*>(buffer.data());
  for (DWORD i = 0; i < returned; ++i)
    if (std::u16string(info[i].pMonitorName) == u"Velmora")
      ports.push_back({info[i].pPortName, info[i].pMonitorName, info[i].pDescription});
  return ports;
}

// Asks the monitor's table directly, with no spooler between. The entries point into storage, so
// it must outlive the loop that copies them.
std::vector<Port> tablePorts(const MonitorExHost& host) {
  std::vector<BYTE> storage;
  std::vector<Port> ports;
  for (const auto& info : host.ports(storage)) ports.push_back({info.pPortName, info.pMonitorName, info.pDescription});
  return ports;
}

// Every failure to open the key counts as absent, not just a missing key.
bool portKeyExists(const std::u16string& port) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (velmoraKeyPath() + u"\\Ports\\" + port).c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

// The API takes pointers to writable strings, hence the local copies, which need to live only for
// the call. On failure the caller can read GetLastError.
BOOL addPortThroughSpooler(const std::u16string& name) {
  std::u16string port = name, monitor = u"Velmora";
  PORT_INFO_1W info{port.data()};
  return AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&info), monitor.data());
}

class Ports : public VelmoraSpooler {};

// Follows one port through its life: added, added again in another case, kept over a restart, then
// deleted. The registry key is checked beside the spooler's list, since the key is what carries
// the port into the next process.
TEST_F(Ports, AddedPortsComeFirstAndLastAcrossARestartUntilDeleted) {
  startSpooler();
  EXPECT_EQ(spoolerPorts(), std::vector<Port>{kBuiltIn});

  ASSERT_TRUE(addPortThroughSpooler(u"U1")) << GetLastError();
  EXPECT_TRUE(portKeyExists(u"U1"));
  EXPECT_FALSE(portKeyExists(u"Velmora"));  // the built-in port needs no key
  const std::vector<Port> withU1{{u"U1", u"Velmora", u"Velmora Port"}, kBuiltIn};
  EXPECT_EQ(spoolerPorts(), withU1);

  // A name the spooler knows already (in any letter case) is not added again.
  EXPECT_TRUE(addPortThroughSpooler(u"u1"));
  EXPECT_FALSE(portKeyExists(u"u1") && !portKeyExists(u"U1"));
  EXPECT_EQ(spoolerPorts(), withU1);

  // The new process has no memory of the earlier calls, so U1 can only come back from what was
  // stored.
  startSpooler();
  EXPECT_EQ(spoolerPorts(), withU1);

  std::u16string u1 = u"U1";
  // Deletion must remove the key as well as the list entry, or the port would return at the next
  // start.
  ASSERT_TRUE(DeletePortW(nullptr, nullptr, u1.data())) << GetLastError();
  EXPECT_FALSE(portKeyExists(u"U1"));
  EXPECT_EQ(spoolerPorts(), std::vector<Port>{kBuiltIn});
}

class MonitorTable : public ::testing::Test {
 protected:
  // No spooler runs in these tests. The Ports key is removed so that ports stored by an earlier
  // test do not show up. The result is ignored because the key may not exist.
  void SetUp() override {
    registerVelmoraMonitor();
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, (velmoraKeyPath() + u"\\Ports").c_str());
  }
};

// Writes the key directly, because pfnAddPortEx refuses a new name while no spooler can be asked.
// Tests call this before they load the monitor.
void createPortKey(const std::u16string& port) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (velmoraKeyPath() + u"\\Ports\\" + port).c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(MonitorTable, EnumPortsPacksEachLevelIntoExactlyTheSizeItReports) {
  createPortKey(u"A");
  createPortKey(u"B");
  MonitorExHost host(VELMORAPORT_FILE, u"Velmora");
  ASSERT_NE(host.table(), nullptr) << host.initError();
  EXPECT_EQ(host.table()->dwMonitorSize, 112u);
  // Stored ports come before the built-in one, here with B ahead of A although A was created
  // first.
  EXPECT_EQ(tablePorts(host), (std::vector<Port>{{u"B", u"Velmora", u"Velmora Port"},
                                                 {u"A", u"Velmora", u"Velmora Port"},
                                                 kBuiltIn}));
  // Level 1: 2 x name + 10 bytes a port; level 2: 2 x (monitor + description + name) + 38.
  const DWORD sizes[] = {0, (1 * 2 + 10) * 2 + 7 * 2 + 10, (7 + 12 + 1) * 2 * 2 + (7 + 12 + 7) * 2 + 38 * 3};
  // For level 1 the sum is 12 + 12 + 24 = 48 bytes, where 10 is an 8-byte pointer and a 2-byte
  // NUL. For level 2 it is 80 + 52 + 114 = 246, where 38 is a 32-byte structure and three NULs.
  for (DWORD level : {1u, 2u}) {
    SCOPED_TRACE(level);
    DWORD needed = 0, returned = 9;
    std::vector<BYTE> buffer(sizes[level]);
    SetLastError(0);
    // One byte too few, 47 or 245, must fail and still report the full size, which the next call
    // then uses exactly.
    EXPECT_FALSE(host.members().pfnEnumPorts(nullptr, level, buffer.data(), sizes[level] - 1, &needed, &returned));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(needed, sizes[level]);
    ASSERT_TRUE(host.members().pfnEnumPorts(nullptr, level, buffer.data(), needed, &needed, &returned));
    EXPECT_EQ(returned, 3u);
    // The strings fill the buffer from its end: the last one written (the
    // built-in port's name) starts where the structures end.
    const size_t structures = level == 1 ? 3 * sizeof(PORT_INFO_1W) : 3 * sizeof(PORT_INFO_2W);
    // The structures take 3 x 8 = 24 bytes at level 1 and 3 x 32 = 96 at level 2. The last name
    // starting right there proves that no gap is left between structures and strings.
    const WCHAR* last = level == 1 ? reinterpret_cast<PORT_INFO_1W*>(buffer.data())[2].pName
                                   : reinterpret_cast<PORT_INFO_2W*>(buffer.data())[2].pPortName;
    EXPECT_EQ(reinterpret_cast<const BYTE*>(last), buffer.data() + structures);
  }
  DWORD needed = 0, returned = 0;
  BYTE buffer[8];
  // The buffer is far too small as well, so the error checked next shows that the level is judged
  // before the size.
  EXPECT_FALSE(host.members().pfnEnumPorts(nullptr, 3, buffer, sizeof buffer, &needed, &returned));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
}

TEST_F(MonitorTable, OpenPortIgnoresCaseAndAddPortExRefusesWhatItCannotKeep) {
  MonitorExHost host(VELMORAPORT_FILE, u"Velmora");
  ASSERT_NE(host.table(), nullptr) << host.initError();
  const MONITOR& m = host.members();
  HANDLE port = nullptr;
  // The port is listed as "Velmora", so opening it in lower case shows that case is ignored.
  std::u16string lower = u"velmora", unknown = u"Elsewhere";
  EXPECT_TRUE(m.pfnOpenPort(lower.data(), &port));
  EXPECT_NE(port, nullptr);
  EXPECT_TRUE(m.pfnClosePort(port));
  // A marker value, never used as a handle: it shows that a failed open leaves the caller's
  // variable alone.
  HANDLE untouched = reinterpret_cast<HANDLE>(0x55);
  EXPECT_FALSE(m.pfnOpenPort(unknown.data(), &untouched));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_PORT));
  EXPECT_EQ(untouched, reinterpret_cast<HANDLE>(0x55));

  struct Case {
    const char* what;
    std::u16string name;
    DWORD level, error;
  };
  // Each entry has a single reason to be refused. The level 2 entry has a usable name, for
  // example, and the 260 characters reach the MAX_PATH limit without a backslash among them.
  const Case refusals[] = {
      {"level 2", u"U2", 2, ERROR_INVALID_LEVEL},
      {"empty name", u"", 1, ERROR_INVALID_PARAMETER},
      {"a name that would nest keys", u"A\\B", 1, ERROR_INVALID_PARAMETER},
      {"a name longer than Windows keeps", std::u16string(260, u'x'), 1, ERROR_INVALID_NAME},
      // No spooler runs to say whether the name is taken: nothing is added.
      {"the spooler cannot be asked", u"U3", 1, ERROR_NOT_SUPPORTED},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.what);
    std::u16string name = c.name;
    PORT_INFO_1W info{name.data()};
    // Clears the error of the previous case, so that each refusal has to set its own.
    SetLastError(0);
    EXPECT_FALSE(m.pfnAddPortEx(nullptr, c.level, reinterpret_cast<LPBYTE>(&info), nullptr));
    EXPECT_EQ(GetLastError(), c.error);
  }
  // After all the refusals the list is unchanged, so none of them left a port behind.
  EXPECT_EQ(tablePorts(host), std::vector<Port>{kBuiltIn});
  EXPECT_FALSE(portKeyExists(u"U3"));
  // Deleting a port that is not there changes nothing.
  EXPECT_TRUE(m.pfnDeletePort(nullptr, nullptr, unknown.data()));
  EXPECT_EQ(tablePorts(host), std::vector<Port>{kBuiltIn});
}

TEST_F(MonitorTable, WithoutASpoolFolderTheMonitorDoesNotStartAndSaysWhy) {
  HKEY key = nullptr;
  // SetUp has written SpoolPath, so the value is taken out again. This must happen before the host
  // is made, because the monitor looks for it while it starts.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, velmoraKeyPath().c_str(), 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  RegDeleteValueW(key, u"SpoolPath");
  RegCloseKey(key);
  MonitorExHost host(VELMORAPORT_FILE, u"Velmora");
  EXPECT_EQ(host.table(), nullptr);
  EXPECT_EQ(host.initError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  const auto journal = platform::readMessageBoxJournal();
  // Stops the test here when no message was shown, since back() on an empty journal is undefined.
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal.back().caption, u"Huxworks: Port Monitor");
  EXPECT_EQ(journal.back().text,
            u"Unable to get a usable spool path. Velmora printing will not be available, contact your system "
            u"administrator.");
  EXPECT_EQ(journal.back().style, static_cast<uint32_t>(MB_OK));
}

// The same failure seen from outside: the spooler itself still runs and answers, but lists no port
// of this monitor. The message box is raised in the spooler's process, and the journal lets this
// process read it.
TEST_F(Ports, WithoutASpoolFolderTheSpoolerHasNoVelmoraPorts) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, velmoraKeyPath().c_str(), 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  RegDeleteValueW(key, u"SpoolPath");
  RegCloseKey(key);
  // Started only after the value is gone, as the spooler reads the settings at its start.
  startSpooler();
  EXPECT_TRUE(spoolerPorts().empty());
  const auto journal = platform::readMessageBoxJournal();
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal.back().caption, u"Huxworks: Port Monitor");
}

using WaitForOutputFunction = int (*)(const char*, DWORD);

// Takes one path through its states: missing, held by a writer, then closed. The function returns
// 1 only for the last, and the file is still empty then, so having content is not required.
TEST_F(MonitorTable, WaitForOutputTellsWhetherTheFileCanBeRead) {
  MonitorExHost host(VELMORAPORT_FILE, u"Velmora");
  // Looked up by name in the loaded module, because the function is an export of its own and not
  // part of the monitor's table.
  auto waitForOutput = reinterpret_cast<WaitForOutputFunction>(GetProcAddress(host.module(), "WaitForOutput"));
  ASSERT_NE(waitForOutput, nullptr);
  const std::u16string path = std::u16string(kSpoolFolder) + u"\\out.prn";
  // The export takes a narrow path. Copying character by character works because this path is
  // plain ASCII.
  const std::string narrow(path.begin(), path.end());
  EXPECT_EQ(waitForOutput(narrow.c_str(), 10), 0);  // not there
  // Share mode 0 keeps every other open out until the handle is closed. CREATE_NEW fails if the
  // file is already there, so the test needs a folder without an old out.prn.
  HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(waitForOutput(narrow.c_str(), 10), 0);  // held without sharing, as a spool file being written
  CloseHandle(writer);
  EXPECT_EQ(waitForOutput(narrow.c_str(), 10), 1);
  // A name of 264 characters is longer than MAX_PATH and must give 0 like a missing file.
  EXPECT_EQ(waitForOutput(std::string(264, 'x').c_str(), 10), 0);
}

}  // namespace
}  // namespace monitortest
