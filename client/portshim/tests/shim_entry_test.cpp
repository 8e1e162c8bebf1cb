// The shim loaded as the spooler loads it, in the test's own process: its
// table, the members it forwards to the monitor it wraps, and its start
// without a spool folder.
#include <gtest/gtest.h>
#include <libloaderapi.h>
#include <platform/paths.h>
#include <platform/sessions.h>
#include <tcpxcv.h>
#include <unistd.h>
#include <winspool.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>

#include "common/tray_messages.h"
#include "event_log_reader.h"
#include "monitor_harness.h"
#include "shim_fixture.h"
#include "support/fake_pipe_server.h"

namespace shimtest {
namespace {

using testsupport::Bytes;
using testsupport::FakePipeServer;

// The members in the order of MONITOR2, as the shim's log names them.
constexpr const char* kMemberNames[] = {
    "EnumPorts",       "OpenPort",       "OpenPortEx",    "StartDocPort",      "WritePort",
    "ReadPort",        "EndDocPort",     "ClosePort",     "AddPort",           "AddPortEx",
    "ConfigurePort",   "DeletePort",     "GetPrinterDataFromPort", "SetPortTimeOuts", "XcvOpenPort",
    "XcvDataPort",     "XcvClosePort",   "Shutdown",      "SendRecvBidiDataFromPort", "NotifyUsedPorts",
    "NotifyUnusedPorts", "PowerEvent"};

// The member `index` of a table, null past its cbSize.
const void* memberAt(const MONITOR2& table, size_t index) {
  // Members are consecutive pointers from pfnEnumPorts on, so the index alone gives the place.
  // With 8-byte pointers, index 21 (PowerEvent) starts at 8 + 21 * 8 = 176 and ends at 184, the
  // size of a full table. A table with a smaller cbSize ends earlier, and nothing past its end is
  // read.
  const size_t offset = offsetof(MONITOR2, pfnEnumPorts) + index * sizeof(void*);
  if (offset + sizeof(void*) > table.cbSize) return nullptr;
  const void* member = nullptr;
  // Copying the bytes turns each function pointer, whatever its type, into one plain pointer type
  // that can be compared.
  std::memcpy(&member, reinterpret_cast<const BYTE*>(&table) + offset, sizeof member);
  return member;
}

// The names, in table order, of those of the first `count` members that tcpmon supplies, or of
// those it lacks when `supplied` is false. Each name is followed by a space, the last one too,
// because the log line is matched with that space in it.
std::string namesFrom(size_t count, bool supplied, const MONITOR2& tcpmon) {
  std::string names;
  for (size_t i = 0; i < count; ++i)
    if ((memberAt(tcpmon, i) != nullptr) == supplied) names += std::string(kMemberNames[i]) + " ";
  return names;
}

// Must run before the shim is loaded, since the shim reads these settings when it starts.
void prepareShim(DWORD portLog) {
  std::filesystem::create_directories(*platform::hostPath(kSpoolFolder));
  setSettingText(u"SpoolPath", kSpoolFolder);
  setSetting(u"PortLog", portLog);
}

TEST(ShimTable, WrapsExactlyTheMembersTcpmonSuppliesAndSaysWhichOnTheNextStart) {
  prepareShim(1);
  monitortest::MonitorHost tcpmon("tcpmon.dll", kTcpMonitorName);
  monitortest::MonitorHost first(PORTSHIM_FILE, kTcpMonitorName);
  const MONITOR2& shim = first.table();
  // 184 is 8 bytes for cbSize and its padding, and 22 pointers of 8 bytes each.
  EXPECT_EQ(shim.cbSize, 184u);
  EXPECT_LT(tcpmon.table().cbSize, 184u) << "the stand-in's tcpmon leaves members out";
  for (size_t i = 0; i < std::size(kMemberNames); ++i) {
    SCOPED_TRACE(kMemberNames[i]);
    // The shim's table has its full size even where tcpmon's is shorter, so a member tcpmon lacks
    // must be a null entry in the shim's table; memberAt gives null for both forms.
    EXPECT_EQ(memberAt(shim, i) != nullptr, memberAt(tcpmon.table(), i) != nullptr);
    if (memberAt(shim, i)) {
      // A different address shows that the shim put its own function there and did not just copy
      // tcpmon's pointer.
      EXPECT_NE(memberAt(shim, i), memberAt(tcpmon.table(), i));
    }
  }
  // The log is on only once a start has read the settings: the second
  // start in the process tells which members it wrapped.
  EXPECT_EQ(readFile(portLogFile()).find("Fake: "), std::string::npos);
  monitortest::MonitorHost second(PORTSHIM_FILE, kTcpMonitorName);
  const std::string log = readFile(portLogFile());
  // The space after the last name and the line end are part of the search, so a name too many at
  // the end of the line fails as well as a missing one.
  EXPECT_NE(log.find("RegisterFakeInterfaces Fake: " + namesFrom(22, true, tcpmon.table()) + "\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("RegisterFakeInterfaces Real: " + namesFrom(22, false, tcpmon.table()) + "\n"),
            std::string::npos)
      << log;
}

// What EnumPorts gave: result, last error, sizes and the buffer, with each
// string pointer as its offset in the buffer (the buffers lie apart).
struct Enumeration {
  BOOL result;
  DWORD error, needed, returned;
  std::vector<BYTE> bytes;
  // Compares every field, so a difference in the last error or in one byte of the buffer is enough
  // to fail a test.
  bool operator==(const Enumeration&) const = default;
};

// Calls EnumPorts once and returns an answer that can be compared between two monitors. Size 0
// passes a null buffer, which is the usual way to ask for the size needed.
Enumeration enumerate(const monitortest::MonitorHost& host, DWORD level, DWORD size) {
  Enumeration e{};
  // Both monitors start from the same fill, so bytes neither of them writes compare equal.
  std::vector<BYTE> buffer(size + 16, 0xAB);  // guard bytes past the size given
  // Cleared so that an error from an earlier call is not taken for this one's.
  SetLastError(0);
  e.result = host.table().pfnEnumPorts(host.monitor(), nullptr, level, size ? buffer.data() : nullptr, size,
                                       &e.needed, &e.returned);
  e.error = GetLastError();
  // A failed call leaves the buffer's contents undefined (they may hold
  // pointers into this buffer); only the guard bytes past the size given must
  // be as they were.
  if (!e.result) buffer.erase(buffer.begin(), buffer.begin() + size);
  // PORT_INFO_1W is a single string pointer; PORT_INFO_2W begins with three, for port, monitor and
  // description. Other levels take the second layout, which matters only if the call succeeds.
  const size_t structSize = level == 1 ? sizeof(PORT_INFO_1W) : sizeof(PORT_INFO_2W);
  const size_t pointers = level == 1 ? 1 : 3;
  for (size_t i = 0; e.result && i < e.returned; ++i)
    for (size_t p = 0; p < pointers; ++p) {
      // With 8-byte pointers PORT_INFO_2W takes 32 bytes, so the description of the second port (i
      // = 1, p = 2) lies at 32 + 16 = 48.
      BYTE* field = buffer.data() + i * structSize + p * sizeof(void*);
      BYTE* target = nullptr;
      std::memcpy(&target, field, sizeof target);
      // Null becomes 0, which no string can have as its offset because the structures stand at the
      // start of the buffer.
      const uintptr_t offset = target ? static_cast<uintptr_t>(target - buffer.data()) : 0;
      std::memcpy(field, &offset, sizeof offset);
    }
  e.bytes = buffer;
  return e;
}

TEST(ShimTable, EnumPortsGivesTcpmonsOwnAnswerBytesAndErrorsIncluded) {
  prepareShim(0);
  monitortest::MonitorHost shim(PORTSHIM_FILE, kTcpMonitorName);
  // Two ports, added through the shim's Xcv as a port wizard adds them.
  HANDLE xcv = nullptr;
  ASSERT_TRUE(shim.table().pfnXcvOpenPort(shim.monitor(), nullptr, SERVER_ACCESS_ADMINISTER, &xcv));
  for (const std::u16string name : {u"IP_10.0.0.1", u"IP_10.0.0.2"}) {
    PORT_DATA_1 data{};
    data.dwVersion = 1;
    data.dwProtocol = PROTOCOL_RAWTCP_TYPE;
    data.cbSize = sizeof data;
    data.dwPortNumber = 9100;
    // copy() writes no terminator; the zeroed structure supplies it, here and for the address
    // below.
    name.copy(data.sztPortName, name.size());
    std::u16string(u"127.0.0.1").copy(data.sztHostAddress, 9);
    DWORD needed = 0;
    // XcvDataPort returns the error code itself, not a BOOL with a last error.
    ASSERT_EQ(shim.table().pfnXcvDataPort(xcv, u"AddPort", reinterpret_cast<PBYTE>(&data), sizeof data, nullptr, 0,
                                          &needed),
              static_cast<DWORD>(ERROR_SUCCESS));
  }
  ASSERT_TRUE(shim.table().pfnXcvClosePort(xcv));
  monitortest::MonitorHost tcpmon("tcpmon.dll", kTcpMonitorName);
  for (DWORD level : {1u, 2u}) {
    SCOPED_TRACE(level);
    const Enumeration sizeQuery = enumerate(tcpmon, level, 0);
    EXPECT_EQ(enumerate(shim, level, 0), sizeQuery);
    // Stops the test before `needed - 1` below could wrap round from zero.
    ASSERT_GT(sizeQuery.needed, 0u);
    // One byte too few and exactly enough: the largest size that must fail and the smallest that
    // must succeed.
    for (DWORD size : {sizeQuery.needed - 1, sizeQuery.needed}) {
      SCOPED_TRACE(size);
      EXPECT_EQ(enumerate(shim, level, size), enumerate(tcpmon, level, size));
    }
    // Two empty lists would also compare equal, so the number of ports is checked on its own.
    EXPECT_EQ(enumerate(shim, level, sizeQuery.needed).returned, 2u);
  }
  EXPECT_EQ(enumerate(shim, 3, 256), enumerate(tcpmon, 3, 256)) << "a level it does not know";
}

// What one call through the shim reached: the monitor's record of it, the
// result and the last error it left.
struct Forwarded {
  std::string call;
  long result;
  DWORD error;
};

TEST(ShimTable, ForwardsEveryMemberWithItsArgumentsResultAndLastError) {
  // A monitor with all 22 members stands in the system folder as tcpmon.dll.
  const auto system = *platform::hostPath(u"C:\\Windows\\System32");
  std::filesystem::create_directories(system);
  std::filesystem::copy_file(FULL_TABLE_MONITOR_FILE, system / "tcpmon.dll");
  prepareShim(1);
  // A module is loaded once per process, so this handle's lastCall reports the calls that the shim
  // makes into the same module.
  HMODULE fake = LoadLibraryW(u"C:\\Windows\\System32\\tcpmon.dll");
  ASSERT_NE(fake, nullptr);
  auto lastCall = reinterpret_cast<const char* (*)()>(GetProcAddress(fake, "lastCall"));
  ASSERT_NE(lastCall, nullptr);
  monitortest::MonitorHost host(PORTSHIM_FILE, kTcpMonitorName);
  const MONITOR2& t = host.table();
  EXPECT_EQ(t.cbSize, 184u);

  // Each call gets a handle of its own, so the monitor's record shows whether the shim passed on
  // the right one. They are only numbers and are never opened.
  auto h = [](uintptr_t n) { return reinterpret_cast<HANDLE>(0x1000 + n); };
  WCHAR text[] = u"Plain printer";  // a printer of no product queue
  DWORD count = 0;
  PVOID response = nullptr;
  // The order must be that of kMemberNames: the position of a call decides the name, handle,
  // result and last error expected of it.
  const std::vector<std::function<long()>> calls = {
      [&] { return t.pfnEnumPorts(h(1), nullptr, 1, nullptr, 0, &count, &count); },
      [&] { return t.pfnOpenPort(h(2), text, nullptr); },
      [&] { return t.pfnOpenPortEx(h(3), nullptr, text, text, nullptr, nullptr); },
      [&] { return t.pfnStartDocPort(h(4), text, 1, 1, nullptr); },
      [&] { return t.pfnWritePort(h(5), nullptr, 0, &count); },
      [&] { return t.pfnReadPort(h(6), nullptr, 0, &count); },
      [&] { return t.pfnEndDocPort(h(7)); },
      [&] { return t.pfnClosePort(h(8)); },
      [&] { return t.pfnAddPort(h(9), nullptr, nullptr, text); },
      [&] { return t.pfnAddPortEx(h(10), nullptr, 1, nullptr, text); },
      [&] { return t.pfnConfigurePort(h(11), nullptr, nullptr, text); },
      [&] { return t.pfnDeletePort(h(12), nullptr, nullptr, text); },
      [&] { return t.pfnGetPrinterDataFromPort(h(13), 0, text, nullptr, 0, nullptr, 0, &count); },
      [&] { return t.pfnSetPortTimeOuts(h(14), nullptr, 0); },
      [&] { return t.pfnXcvOpenPort(h(15), text, 0, nullptr); },
      [&] { return static_cast<long>(t.pfnXcvDataPort(h(16), text, nullptr, 0, nullptr, 0, &count)); },
      [&] { return t.pfnXcvClosePort(h(17)); },
      [&] { t.pfnShutdown(h(18)); return 118L; },
      [&] { return static_cast<long>(t.pfnSendRecvBidiDataFromPort(h(19), 0, text, nullptr, &response)); },
      [&] { return static_cast<long>(t.pfnNotifyUsedPorts(h(20), 0, nullptr)); },
      [&] { return static_cast<long>(t.pfnNotifyUnusedPorts(h(21), 0, nullptr)); },
      [&] { return static_cast<long>(t.pfnPowerEvent(h(22), 0, nullptr)); },
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(kMemberNames[i]);
    SetLastError(0);
    const long result = calls[i]();
    // Braces evaluate from left to right, so lastCall() runs before GetLastError() and has to
    // leave the last error as it is.
    const Forwarded seen{lastCall(), result, GetLastError()};
    // The first call must be recorded as "EnumPorts 4097", which is 0x1001 in decimal.
    EXPECT_EQ(seen.call, std::string(kMemberNames[i]) + " " + std::to_string(0x1000 + i + 1));
    // Results run from 101 to 122. Shutdown has none, so its entry in the list returns the 118 due
    // at index 17 itself.
    EXPECT_EQ(seen.result, static_cast<long>(101 + i));
    if (i != 17) {  // Shutdown returns nothing
      // The port log is on here, so the shim's own logging must not disturb the error the monitor
      // left: StartDocPort at index 3 still has to show 7004.
      EXPECT_EQ(seen.error, 7001 + i);
    }
  }
  // StartDocPort returned 104, which is not zero but not TRUE either, and the shim has to log it
  // as a failure while passing it on unchanged.
  const std::string log = readFile(portLogFile());
  EXPECT_NE(log.find("StartDocPort passthrough end printer name: Plain printer call failed"), std::string::npos)
      << "a result other than exactly TRUE";
  FreeLibrary(fake);
}

TEST(ShimStart, WithoutASpoolFolderTellsTheConsoleAndTheEventLogAndGivesNoTable) {
  // The console session's tray client is this test's own user.
  std::filesystem::create_directories(platform::sessionRecordFolder());
  // The record's name and the pipe's number must both be session 1, or the shim's message would go
  // to another pipe.
  std::ofstream(platform::sessionRecordFolder() / "1") << "uid=" << geteuid() << "\n";
  FakePipeServer tray(trayPipeName(1), nullptr);
  setSetting(u"PortLog", 1);

  // The entry point is called directly, because the null table and the last error it leaves are
  // what is tested. SpoolPath is left unset on purpose.
  HMODULE shim = LoadLibraryA(PORTSHIM_FILE);
  ASSERT_NE(shim, nullptr);
  auto initialize = reinterpret_cast<PFN_InitializePrintMonitor2>(GetProcAddress(shim, "InitializePrintMonitor2"));
  HKEY root = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, monitortest::monitorKeyPath(kTcpMonitorName).c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &root, nullptr),
            ERROR_SUCCESS);
  MONITORINIT init{sizeof init, reinterpret_cast<HANDLE>(0x5150), root,
                   const_cast<PMONITORREG>(&monitortest::registryFunctions()), TRUE, nullptr};
  HANDLE monitor = nullptr;
  SetLastError(0);
  EXPECT_EQ(initialize(&init, &monitor), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  EXPECT_EQ(tray.waitForMessages(1), std::vector<Bytes>{{TRAY_REQUEST_NO_SPOOL_PATH}});
  const auto events = eventlogtest::eventsOf(u"VelmoraPortMonitor");
  // Exactly one event is allowed, and the check also guards the access to events[0] below.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(events[0].text,
            u"File:\t\tmonitor\nFunction:\tInitializeConfiguration\nLine:\t\t42\n\nVelmora port monitor was unable to "
            u"determine the spool-path, unable to print. Contact your system administrator. (Error code: 12240)");
  RegCloseKey(root);
  FreeLibrary(shim);
}

}  // namespace
}  // namespace shimtest
