// The Standard TCP/IP Port monitor driven through its MONITOR2 table as the
// spooler drives it, printing to the printer receiver peer on loopback.
#include <errhandlingapi.h>
#include <gtest/gtest.h>
#include <platform/identity.h>
#include <tcpxcv.h>
#include <winerror.h>
#include <winreg.h>
#include <winsplp.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "monitor_harness.h"
#include "printer_receiver.h"

namespace {

using namespace std::chrono_literals;
using monitortest::MonitorHost;

// Used as the monitor's registry key name and also as the Xcv object name that stands for the
// monitor itself rather than a port.
const std::u16string kMonitor = u"Standard TCP/IP Port";
// As a monitor that wraps it loads it: by its full path in the system folder.
constexpr const char* kLibrary = "C:\\Windows\\System32\\tcpmon.dll";

// Copies the text with its terminator and leaves the rest of the field as it was. The text must be
// shorter than the field's N characters, terminator included.
template <size_t N>
void put(WCHAR (&field)[N], const std::u16string& text) {
  std::memcpy(field, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
}

// Starts from a zeroed record, so the characters after each terminator and the fields not set here
// are zero. The round-trip test depends on this, since it compares whole records with memcmp.
PORT_DATA_1 portData(const std::u16string& name, DWORD protocol, DWORD portNumber, const std::u16string& queue = u"") {
  PORT_DATA_1 data{};
  put(data.sztPortName, name);
  data.dwVersion = 1;
  data.dwProtocol = protocol;
  data.cbSize = sizeof data;
  put(data.sztHostAddress, u"127.0.0.1");
  put(data.sztSNMPCommunity, u"public");
  put(data.sztQueue, queue);
  put(data.sztIPAddress, u"127.0.0.1");
  data.dwPortNumber = portNumber;
  data.dwSNMPDevIndex = 1;
  return data;
}

// The spooler's side of one Xcv handle.
class XcvHandle {
 public:
  // A null object opens the monitor itself and a port name opens that port. The last error is
  // taken at once, before another call can replace it.
  XcvHandle(const MonitorHost& host, const char16_t* object, ACCESS_MASK access) : host_(host) {
    opened_ = host.table().pfnXcvOpenPort(host.monitor(), object, access, &handle_);
    openError_ = opened_ ? 0 : GetLastError();
  }
  // A failed open leaves nothing to close, so only an opened handle is handed back.
  ~XcvHandle() {
    if (opened_) host_.table().pfnXcvClosePort(handle_);
  }
  bool opened() const { return opened_; }
  DWORD openError() const { return openError_; }

  // Returns the command's own status rather than a BOOL with GetLastError. When the caller has no
  // use for the needed size, a local takes its place so that the monitor is still given somewhere
  // to write it.
  DWORD data(const char16_t* command, const void* input, DWORD inputSize, void* output = nullptr,
             DWORD outputSize = 0, DWORD* needed = nullptr) {
    DWORD ignored = 0;
    return host_.table().pfnXcvDataPort(handle_, command, static_cast<PBYTE>(const_cast<void*>(input)), inputSize,
                                        static_cast<PBYTE>(output), outputSize, needed ? needed : &ignored);
  }

 private:
  const MonitorHost& host_;
  HANDLE handle_ = nullptr;
  bool opened_ = false;
  DWORD openError_ = 0;
};

// Sends one PORT_DATA_1 on a short-lived administer handle. The command can be replaced because
// ConfigPort takes the same record as AddPort, so tests use this for changes too.
DWORD addPort(const MonitorHost& host, const PORT_DATA_1& data, const char16_t* command = u"AddPort") {
  XcvHandle xcv(host, nullptr, SERVER_ACCESS_ADMINISTER);
  return xcv.data(command, &data, sizeof data);
}

// Empty both when the port cannot be opened and when GetConfigInfo fails. No administer access is
// asked for, as the command only reads.
std::optional<PORT_DATA_1> configInfo(const MonitorHost& host, const std::u16string& port) {
  XcvHandle xcv(host, port.c_str(), 0);
  if (!xcv.opened()) return std::nullopt;
  CONFIG_INFO_DATA_1 request{};
  request.dwVersion = 1;
  PORT_DATA_1 out{};
  DWORD needed = 0;
  if (xcv.data(u"GetConfigInfo", &request, sizeof request, &out, sizeof out, &needed) != ERROR_SUCCESS)
    return std::nullopt;
  return out;
}

std::string pattern(size_t size) {
  std::string data(size, '\0');
  // Within a block of 256 bytes the product passes through every byte value, and i >> 8 makes
  // neighbouring blocks differ, so lost or swapped blocks show up. Byte 1 is 131, byte 256 is 0 ^
  // 1 = 1 and byte 257 is 131 ^ 1 = 130.
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131) ^ (i >> 8));
  return data;
}

// Byte-for-byte equality, reported by size and first differing offset
// rather than by printing whole documents.
::testing::AssertionResult sameBytes(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  // When one string is a prefix of the other, this stops at the shorter length. "abc" against
  // "abd" stops at 2, and "ab" against "abc" also at 2, where the reported sizes tell the cases
  // apart.
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return ::testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                       << ", first difference at " << at;
}

std::string controlLine(const peers::ReceivedJob& job, char command) {
  for (const auto& [c, operand] : job.controlLines)
    if (c == command) return operand;
  return "<none>";
}

// Each test starts from a monitor without ports.
struct FreshKey {
  FreshKey() { monitortest::deleteMonitorKey(kMonitor); }
};

class TcpMonitor : public ::testing::Test {
 protected:
  // Members are built in declaration order, so the stored ports are deleted before host loads the
  // monitor. Declared after host, this would leave the monitor with ports from an earlier test.
  FreshKey fresh;
  MonitorHost host{kLibrary, kMonitor};
  peers::PrinterReceiver receiver;
};

TEST_F(TcpMonitor, ARawJobArrivesByteForByte) {
  ASSERT_EQ(addPort(host, portData(u"IP_raw", PROTOCOL_RAWTCP_TYPE, receiver.rawPort())), ERROR_SUCCESS);
  const std::string document = pattern(300000);
  DWORD error = 0;
  ASSERT_TRUE(host.print(u"IP_raw", 7, u"picture.bin", document, &error, 65536)) << error;
  // EndDocPort can return before the receiver has recorded the job, so jobs() is read only after
  // this wait, and indexing [0] relies on it.
  ASSERT_TRUE(receiver.waitForJobs(1, 10s));
  const auto job = receiver.jobs()[0];
  EXPECT_EQ(job.kind, peers::ReceivedJob::Kind::kRaw);
  EXPECT_TRUE(sameBytes(job.data, document));
}

TEST_F(TcpMonitor, AnLprJobFollowsRfc1179WithACleanControlFile) {
  ASSERT_EQ(addPort(host, portData(u"IP_lpr", PROTOCOL_LPR_TYPE, receiver.lprPort(), u"lpq")), ERROR_SUCCESS);
  // The format line depends on the content: a document that begins with "%!" is expected under 'o'
  // as PostScript, and the binary pattern, which begins with bytes 0 and 131, under 'l'.
  struct Case {
    std::string data;
    char formatLine;
  } cases[] = {{"%!PS-Adobe-3.0\n/Times findfont\nshowpage\n", 'o'}, {pattern(70000), 'l'}};
  const std::u16string title = u"Q3\nreport\t\u00e9t\u00e9\r.ps";  // line feed and other controls in a title
  // The spooler despools on a thread that acts for the job's submitter.
  const passwd* submitter = getpwnam("nobody");
  ASSERT_NE(submitter, nullptr);
  // Four digits, so that the test sees the number cut to the three that LPR file names carry: 1041
  // becomes 041 and 1042 becomes 042.
  DWORD jobId = 1041;
  for (const auto& c : cases) {
    // Lives for one pass of the loop, so the whole print call runs as the submitter and the thread
    // is itself again before the receiver is checked.
    platform::ScopedImpersonation asSubmitter(platform::identityOfUser(submitter->pw_uid));
    DWORD error = 0;
    ASSERT_TRUE(host.print(u"IP_lpr", jobId++, title, c.data, &error)) << error;
  }
  ASSERT_TRUE(receiver.waitForJobs(2, 10s));
  // The receiver records a job when its connection ends, so the two may
  // arrive in either order: each is found by its job number.
  const auto jobs = receiver.jobs();
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const std::string number = i == 0 ? "041" : "042";
    // rfind with position 0 matches only at the start, so this finds the control file whose name
    // begins with, for example, "cfA041".
    auto found = std::find_if(jobs.begin(), jobs.end(),
                              [&](const auto& j) { return j.controlFileName.rfind("cfA" + number, 0) == 0; });
    ASSERT_NE(found, jobs.end());
    const auto& job = *found;
    // The message is evaluated only when the check fails, so protocolErrors[0] is not touched
    // while the list is empty.
    EXPECT_TRUE(job.protocolErrors.empty()) << job.protocolErrors[0];
    EXPECT_TRUE(job.complete);
    EXPECT_EQ(job.queue, "lpq");
    EXPECT_TRUE(sameBytes(job.data, cases[i].data));
    // Dropping the three-character prefix leaves the job number and host, which must agree, as
    // they tie the data file to its control file.
    EXPECT_EQ(job.dataFileName.substr(3), job.controlFileName.substr(3));
    // Must be the impersonated account, not the one that runs the test process.
    EXPECT_EQ(controlLine(job, 'P'), "nobody");
    // Each control character in the title becomes one space. A line feed left in would end the J
    // line early and turn "report" into a control line of its own. The accented letters arrive as
    // UTF-8, so U+00E9 is the bytes C3 A9.
    EXPECT_EQ(controlLine(job, 'J'), "Q3 report \xc3\xa9t\xc3\xa9 .ps");
    EXPECT_EQ(controlLine(job, 'N'), "Q3 report \xc3\xa9t\xc3\xa9 .ps");
    EXPECT_EQ(controlLine(job, cases[i].formatLine), job.dataFileName);
    EXPECT_EQ(controlLine(job, 'U'), job.dataFileName);
    EXPECT_NE(controlLine(job, 'H'), "<none>");
  }
}

TEST_F(TcpMonitor, PortsAreAddedReadConfiguredAndDeletedThroughXcv) {
  // Fields are set to values other than portData's defaults, so that one which is dropped or
  // swapped on the way to the registry and back shows up in the comparison below.
  PORT_DATA_1 data = portData(u"IP_10.1.2.3", PROTOCOL_LPR_TYPE, 515, u"PASSTHRU");
  put(data.sztHostAddress, u"printer7.example");
  put(data.sztIPAddress, u"10.1.2.3");
  put(data.sztSNMPCommunity, u"campus");
  data.dwSNMPDevIndex = 3;
  data.dwDoubleSpool = 1;
  ASSERT_EQ(addPort(host, data), ERROR_SUCCESS);
  // AddPort does not overwrite: a second add of the same name is refused even when the record is
  // identical.
  EXPECT_EQ(addPort(host, data), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(addPort(host, portData(u"ip_10.1.2.3", PROTOCOL_RAWTCP_TYPE, 9100)),
            static_cast<DWORD>(ERROR_ALREADY_EXISTS));  // names compare without regard to case

  auto read = configInfo(host, u"IP_10.1.2.3");
  ASSERT_TRUE(read);
  // Compares every byte, including those after the string terminators, so GetConfigInfo must
  // return a record whose unused space is zero.
  EXPECT_EQ(std::memcmp(&*read, &data, sizeof data), 0);

  // Stored as Windows keeps them, under the monitor's own key.
  HKEY key = nullptr;
  // Reads through the ordinary registry API rather than the monitor, so that a layout that only
  // the monitor itself could read back would not pass.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (monitortest::monitorKeyPath(kMonitor) + u"\\Ports\\IP_10.1.2.3").c_str(),
                          0, KEY_READ, &key),
            ERROR_SUCCESS);
  DWORD number = 0, size = sizeof number;
  EXPECT_EQ(RegQueryValueExW(key, u"Protocol", nullptr, nullptr, reinterpret_cast<BYTE*>(&number), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(number, 2u);
  WCHAR text[64] = {};
  size = sizeof text;
  EXPECT_EQ(RegQueryValueExW(key, u"Queue", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(text), u"PASSTHRU");
  // The previous query replaced size with the bytes it returned, 18 for "PASSTHRU" with its
  // terminator, so it goes back to the full 128 before the next one.
  size = sizeof text;
  EXPECT_EQ(RegQueryValueExW(key, u"SNMP Community", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(text), u"campus");
  RegCloseKey(key);

  // Changes the protocol, the port number and, through portData's defaults, the host, the
  // community and the queue in one call; ConfigPort takes a whole record, not a difference.
  PORT_DATA_1 changed = portData(u"IP_10.1.2.3", PROTOCOL_RAWTCP_TYPE, 0);
  ASSERT_EQ(addPort(host, changed, u"ConfigPort"), ERROR_SUCCESS);
  read = configInfo(host, u"IP_10.1.2.3");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->dwProtocol, static_cast<DWORD>(PROTOCOL_RAWTCP_TYPE));
  EXPECT_EQ(read->dwPortNumber, 0u);  // kept as given, not replaced by the protocol's port
  // ConfigPort changes existing ports only; a name that is not there is an error and does not
  // create a port.
  EXPECT_EQ(addPort(host, portData(u"IP_missing", PROTOCOL_RAWTCP_TYPE, 9100), u"ConfigPort"),
            static_cast<DWORD>(ERROR_UNKNOWN_PORT));

  DELETE_PORT_DATA_1 remove{};
  put(remove.psztPortName, u"IP_10.1.2.3");
  remove.dwVersion = 1;
  XcvHandle admin(host, nullptr, SERVER_ACCESS_ADMINISTER);
  ASSERT_EQ(admin.data(u"DeletePort", &remove, sizeof remove), ERROR_SUCCESS);
  // The same handle stays usable after a delete, and deleting again reports the port as unknown
  // instead of succeeding quietly.
  EXPECT_EQ(admin.data(u"DeletePort", &remove, sizeof remove), static_cast<DWORD>(ERROR_UNKNOWN_PORT));
  // The deletion has to reach the registry as well as the monitor's list, or the port would come
  // back at the next load.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                          (monitortest::monitorKeyPath(kMonitor) + u"\\Ports\\IP_10.1.2.3").c_str(), 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  XcvHandle gone(host, u"IP_10.1.2.3", 0);
  EXPECT_EQ(gone.openError(), static_cast<DWORD>(ERROR_UNKNOWN_PORT));

  // The spooler's DeletePortW reaches the monitor's DeletePort member.
  ASSERT_EQ(addPort(host, portData(u"IP_other", PROTOCOL_RAWTCP_TYPE, 9100)), ERROR_SUCCESS);
  // An array rather than a literal because the member takes a non-const string. Its case differs
  // from "IP_other" on purpose, as deletion must match names the same way adding does.
  WCHAR other[] = u"ip_OTHER";
  EXPECT_TRUE(host.table().pfnDeletePort(host.monitor(), nullptr, nullptr, other));
  EXPECT_FALSE(host.table().pfnDeletePort(host.monitor(), nullptr, nullptr, other));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_PORT));
  std::vector<BYTE> storage;
  EXPECT_TRUE(host.ports(storage).empty());
}

TEST_F(TcpMonitor, XcvRefusesBadInputAndChangesWithoutAdministerAccess) {
  // The one valid port, against which the count after the table of refusals is measured.
  ASSERT_EQ(addPort(host, portData(u"IP_a", PROTOCOL_RAWTCP_TYPE, 9100)), ERROR_SUCCESS);
  PORT_DATA_1 versionTwo = portData(u"IP_b", PROTOCOL_RAWTCP_TYPE, 9100);
  versionTwo.dwVersion = 2;
  PORT_DATA_1 unterminated = portData(u"IP_c", PROTOCOL_RAWTCP_TYPE, 9100);
  // Fills the whole field and leaves no terminator, so a monitor that read it as a plain string
  // would run on into the next fields.
  std::fill(std::begin(unterminated.sztPortName), std::end(unterminated.sztPortName), u'x');
  PORT_DATA_1 lprWithoutQueue = portData(u"IP_d", PROTOCOL_LPR_TYPE, 515);
  PORT_DATA_1 badProtocol = portData(u"IP_e", 3, 9100);
  // The store appends the name to "Ports\", so a backslash would split it: "IP\f" would become a
  // key f below a key IP instead of one port key.
  PORT_DATA_1 pathName = portData(u"IP\\f", PROTOCOL_RAWTCP_TYPE, 9100);
  PORT_DATA_1 good = portData(u"IP_g", PROTOCOL_RAWTCP_TYPE, 9100);
  // Each row spoils one thing, be it size, record, access or command, and uses the good record
  // where the record is not what is being tested. The delete row passes a port record too, as the
  // missing access is reason enough to refuse.
  struct Case {
    const char* what;
    const char16_t* command;
    const PORT_DATA_1* data;
    DWORD size;
    ACCESS_MASK access;
    DWORD expected;
  } cases[] = {
      {"one byte short", u"AddPort", &good, sizeof good - 1, SERVER_ACCESS_ADMINISTER, ERROR_INVALID_PARAMETER},
      {"no input", u"AddPort", nullptr, 0, SERVER_ACCESS_ADMINISTER, ERROR_INVALID_PARAMETER},
      {"version 2", u"AddPort", &versionTwo, sizeof versionTwo, SERVER_ACCESS_ADMINISTER, ERROR_INVALID_PARAMETER},
      {"name without NUL", u"AddPort", &unterminated, sizeof good, SERVER_ACCESS_ADMINISTER, ERROR_INVALID_PARAMETER},
      {"LPR without queue", u"AddPort", &lprWithoutQueue, sizeof good, SERVER_ACCESS_ADMINISTER,
       ERROR_INVALID_PARAMETER},
      {"protocol 3", u"AddPort", &badProtocol, sizeof good, SERVER_ACCESS_ADMINISTER, ERROR_INVALID_PARAMETER},
      {"backslash in name", u"AddPort", &pathName, sizeof good, SERVER_ACCESS_ADMINISTER, ERROR_INVALID_PARAMETER},
      {"add without administer", u"AddPort", &good, sizeof good, PRINTER_ACCESS_USE, ERROR_ACCESS_DENIED},
      {"config without administer", u"ConfigPort", &good, sizeof good, PRINTER_ACCESS_USE, ERROR_ACCESS_DENIED},
      {"delete without administer", u"DeletePort", &good, sizeof good, PRINTER_ACCESS_USE, ERROR_ACCESS_DENIED},
      {"unknown command", u"MonitorUI", &good, sizeof good, SERVER_ACCESS_ADMINISTER, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    XcvHandle xcv(host, nullptr, c.access);
    EXPECT_EQ(xcv.data(c.command, c.data, c.size), c.expected) << c.what;
  }
  std::vector<BYTE> storage;
  // An error code alone does not show that nothing was stored, so the port list is counted as
  // well.
  EXPECT_EQ(host.ports(storage).size(), 1u);  // nothing but IP_a was added

  // Reading needs no administer access, but room for the whole record.
  XcvHandle reader(host, u"IP_a", PRINTER_ACCESS_USE);
  CONFIG_INFO_DATA_1 request{};
  request.dwVersion = 1;
  std::vector<BYTE> out(sizeof(PORT_DATA_1));
  DWORD needed = 0;
  // One byte short of the record must fail and still report the full size, so that a caller can
  // allocate and try again.
  EXPECT_EQ(reader.data(u"GetConfigInfo", &request, sizeof request, out.data(), sizeof(PORT_DATA_1) - 1, &needed),
            static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(needed, sizeof(PORT_DATA_1));
  // The output buffer is large enough here, so the refusal can only come from the request being a
  // byte short.
  EXPECT_EQ(reader.data(u"GetConfigInfo", &request, sizeof request - 1, out.data(), out.size(), &needed),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(reader.data(u"GetConfigInfo", &request, sizeof request, out.data(), out.size(), &needed), ERROR_SUCCESS);
  XcvHandle onMonitor(host, kMonitor.c_str(), SERVER_ACCESS_ADMINISTER);
  EXPECT_EQ(onMonitor.data(u"GetConfigInfo", &request, sizeof request, out.data(), out.size(), &needed),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));  // a monitor handle names no port
}

TEST_F(TcpMonitor, EnumPortsFollowsTheBufferSizeProtocol) {
  // Added in the order b, a, while the checks below expect IP_a first: the list comes back by
  // name, not by order of adding.
  ASSERT_EQ(addPort(host, portData(u"IP_b", PROTOCOL_LPR_TYPE, 515, u"q")), ERROR_SUCCESS);
  ASSERT_EQ(addPort(host, portData(u"IP_a", PROTOCOL_RAWTCP_TYPE, 9100)), ERROR_SUCCESS);
  for (DWORD level : {1u, 2u}) {
    SCOPED_TRACE(level);
    DWORD needed = 0, returned = 0;
    // With no buffer the call fails but sets needed, the size for the records and the strings they
    // point to.
    EXPECT_FALSE(host.table().pfnEnumPorts(host.monitor(), nullptr, level, nullptr, 0, &needed, &returned));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> buffer(needed);
    DWORD again = 0;
    // One byte too few must fail in the same way and ask for the same size, which pins needed as
    // the exact minimum.
    EXPECT_FALSE(host.table().pfnEnumPorts(host.monitor(), nullptr, level, buffer.data(), needed - 1, &again, &returned));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(again, needed);
    ASSERT_TRUE(host.table().pfnEnumPorts(host.monitor(), nullptr, level, buffer.data(), needed, &again, &returned));
    // The refused call just before left ERROR_INSUFFICIENT_BUFFER behind, so this shows that
    // success resets the last error too.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(returned, 2u);
    if (level == 1) {
      const auto* info = reinterpret_cast<const PORT_INFO_1W*>(buffer.data());
      EXPECT_EQ(std::u16string(info[0].pName), u"IP_a");
    } else {
      const auto* info = reinterpret_cast<const PORT_INFO_2W*>(buffer.data());
      EXPECT_EQ(std::u16string(info[1].pPortName), u"IP_b");
      EXPECT_EQ(std::u16string(info[1].pMonitorName), u"TCPMON.DLL");
      EXPECT_EQ(std::u16string(info[1].pDescription), u"Standard TCP/IP Port");
      // The raw port can also be read, because its connection carries answers back; the LPR port
      // is write-only, in line with ReadPort's ERROR_NOT_SUPPORTED for LPR.
      EXPECT_EQ(info[0].fPortType, static_cast<DWORD>(PORT_TYPE_WRITE | PORT_TYPE_READ));
      EXPECT_EQ(info[1].fPortType, static_cast<DWORD>(PORT_TYPE_WRITE));
    }
  }
  DWORD needed = 0, returned = 0;
  EXPECT_FALSE(host.table().pfnEnumPorts(host.monitor(), nullptr, 3, nullptr, 0, &needed, &returned));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
}

TEST_F(TcpMonitor, PortsOutliveTheMonitorInTheRegistry) {
  ASSERT_EQ(addPort(host, portData(u"IP_kept", PROTOCOL_LPR_TYPE, 515, u"raw")), ERROR_SUCCESS);
  // A second host under the same monitor name starts with nothing but the registry, so whatever it
  // lists was stored when the port was added, not at shutdown, since the first host is still
  // running.
  MonitorHost again(kLibrary, kMonitor);
  std::vector<BYTE> storage;
  const auto ports = again.ports(storage);
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(std::u16string(ports[0].pPortName), u"IP_kept");
  auto read = configInfo(again, u"IP_kept");
  ASSERT_TRUE(read);
  EXPECT_EQ(std::u16string(read->sztQueue), u"raw");
}

TEST_F(TcpMonitor, AStartThatCannotReachThePrinterFailsSoTheJobCanBeRetried) {
  // A loopback port that nothing listens on.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port is left at 0, so the system picks a free one when binding; getsockname then tells
  // which, and closing the socket leaves it without a listener.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  const DWORD closedPort = ntohs(address.sin_port);

  ASSERT_EQ(addPort(host, portData(u"IP_down", PROTOCOL_RAWTCP_TYPE, closedPort)), ERROR_SUCCESS);
  receiver.refuseQueue("closed");
  ASSERT_EQ(addPort(host, portData(u"IP_refused", PROTOCOL_LPR_TYPE, receiver.lprPort(), u"closed")), ERROR_SUCCESS);
  DWORD error = 0;
  // The two failures come from different stages: here the connection itself is refused, while the
  // LPR case below connects and is then turned down by the queue. Each must give its own error.
  EXPECT_FALSE(host.print(u"IP_down", 1, u"doc", "data", &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_CONNECTION_REFUSED));
  EXPECT_FALSE(host.print(u"IP_refused", 2, u"doc", "data", &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));

  // The same open port prints once it points at a printer that is up.
  HANDLE port = nullptr;
  WCHAR name[] = u"IP_down";
  // Opening succeeds although the printer is down, because the connection is made only by
  // StartDocPort.
  ASSERT_TRUE(host.table().pfnOpenPort(host.monitor(), name, &port));
  DOC_INFO_1W info{};
  EXPECT_FALSE(host.table().pfnStartDocPort(port, nullptr, 3, 1, reinterpret_cast<LPBYTE>(&info)));
  // Reconfigures the port while its handle is open. The next start on that handle must use the new
  // number, so the configuration cannot be fixed at the time of OpenPort.
  ASSERT_EQ(addPort(host, portData(u"IP_down", PROTOCOL_RAWTCP_TYPE, receiver.rawPort()), u"ConfigPort"),
            ERROR_SUCCESS);
  ASSERT_TRUE(host.table().pfnStartDocPort(port, nullptr, 3, 1, reinterpret_cast<LPBYTE>(&info)));
  BYTE data[] = "retried";
  DWORD written = 0;
  // Sends 7 bytes, the letters of "retried", leaving out the array's terminator.
  EXPECT_TRUE(host.table().pfnWritePort(port, data, 7, &written));
  EXPECT_TRUE(host.table().pfnEndDocPort(port));
  EXPECT_TRUE(host.table().pfnClosePort(port));
  ASSERT_TRUE(receiver.waitForJobs(1, 10s));
  EXPECT_EQ(receiver.jobs().back().data, "retried");
}

TEST_F(TcpMonitor, JobMembersNeedAnOpenPortAndAStartedDocument) {
  ASSERT_EQ(addPort(host, portData(u"IP_a", PROTOCOL_RAWTCP_TYPE, receiver.rawPort())), ERROR_SUCCESS);
  HANDLE port = nullptr;
  WCHAR unknown[] = u"IP_none", name[] = u"IP_a";
  EXPECT_FALSE(host.table().pfnOpenPort(host.monitor(), unknown, &port));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_PORT));
  ASSERT_TRUE(host.table().pfnOpenPort(host.monitor(), name, &port));
  BYTE data[4] = {};
  // Starts at a value other than 0, so the check below shows that a refused write resets the count
  // rather than leaving it untouched.
  DWORD written = 7;
  EXPECT_FALSE(host.table().pfnWritePort(port, data, 4, &written));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SPL_NO_STARTDOC));
  EXPECT_EQ(written, 0u);
  EXPECT_FALSE(host.table().pfnEndDocPort(port));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SPL_NO_STARTDOC));
  DOC_INFO_1W info{};
  // Job 1 at level 3; the arguments are the job number and then the level, and only the level is
  // wrong here.
  EXPECT_FALSE(host.table().pfnStartDocPort(port, nullptr, 1, 3, reinterpret_cast<LPBYTE>(&info)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
  EXPECT_TRUE(host.table().pfnClosePort(port));
  // The error changes from "no document started" to "invalid handle" once the port is closed, so a
  // closed handle has to be recognised and not just followed.
  EXPECT_FALSE(host.table().pfnWritePort(port, data, 4, &written));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(host.table().pfnClosePort(port));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// A printer that talks back on its raw port, as printers answer status
// queries: what it sends during a job is what ReadPort reads.
TEST_F(TcpMonitor, ReadPortGivesWhatARawPrinterSendsBack) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Listening starts before the job does, so the connection is queued even if the printer thread
  // has not reached accept yet.
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  ASSERT_EQ(addPort(host, portData(u"IP_talks", PROTOCOL_RAWTCP_TYPE, ntohs(address.sin_port))), ERROR_SUCCESS);
  ASSERT_EQ(addPort(host, portData(u"IP_lpr", PROTOCOL_LPR_TYPE, receiver.lprPort(), u"q")), ERROR_SUCCESS);
  std::string received;
  std::thread printer([&] {
    const int fd = ::accept(listener, nullptr, nullptr);
    ::send(fd, "@PJL READY\r\n", 12, MSG_NOSIGNAL);
    char buffer[256];
    // Runs until the monitor closes its side of the connection, so the thread ends only after the
    // document has ended.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) received.append(buffer, n);
    ::close(fd);
  });

  HANDLE port = nullptr;
  WCHAR name[] = u"IP_talks";
  ASSERT_TRUE(host.table().pfnOpenPort(host.monitor(), name, &port));
  DOC_INFO_1W info{};
  ASSERT_TRUE(host.table().pfnStartDocPort(port, nullptr, 1, 1, reinterpret_cast<LPBYTE>(&info)));
  std::string answer;
  BYTE buffer[64];
  // The answer is 12 bytes but may come in pieces, and ReadPort can succeed with 0 bytes when
  // nothing has arrived yet, so the loop gathers until it has them all.
  while (answer.size() < 12) {
    DWORD got = 0;
    ASSERT_TRUE(host.table().pfnReadPort(port, buffer, sizeof buffer, &got));
    answer.append(reinterpret_cast<char*>(buffer), got);
    if (!got) std::this_thread::yield();
  }
  EXPECT_EQ(answer, "@PJL READY\r\n");
  BYTE job[] = "page";
  DWORD written = 0;
  EXPECT_TRUE(host.table().pfnWritePort(port, job, 4, &written));
  EXPECT_TRUE(host.table().pfnEndDocPort(port));
  host.table().pfnClosePort(port);
  // The thread writes received without a lock, so it must have finished before the string is
  // compared.
  printer.join();
  ::close(listener);
  EXPECT_EQ(received, "page");

  // LPR has no way back.
  WCHAR lpr[] = u"IP_lpr";
  ASSERT_TRUE(host.table().pfnOpenPort(host.monitor(), lpr, &port));
  ASSERT_TRUE(host.table().pfnStartDocPort(port, nullptr, 2, 1, reinterpret_cast<LPBYTE>(&info)));
  DWORD got = 0;
  EXPECT_FALSE(host.table().pfnReadPort(port, buffer, sizeof buffer, &got));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  // Nothing was written to this job, and ending it must still succeed with an empty document.
  EXPECT_TRUE(host.table().pfnEndDocPort(port));
  host.table().pfnClosePort(port);
}

TEST_F(TcpMonitor, ShutdownEndsTheMonitorsHandles) {
  MonitorHost second(kLibrary, u"Second");
  HANDLE xcv = nullptr;
  ASSERT_TRUE(second.table().pfnXcvOpenPort(second.monitor(), nullptr, SERVER_ACCESS_ADMINISTER, &xcv));
  // A copy of the table, so the members can still be called after shutdown, together with the
  // monitor handle kept below.
  const MONITOR2 members = second.table();
  const HANDLE monitor = second.monitor();
  second.shutdown();
  DWORD needed = 0, returned = 0;
  EXPECT_FALSE(members.pfnEnumPorts(monitor, nullptr, 1, nullptr, 0, &needed, &returned));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  PORT_DATA_1 data = portData(u"IP_x", PROTOCOL_RAWTCP_TYPE, 9100);
  // Called through the host that is still running, with a handle opened on the second one. The
  // record is valid, so the refusal can only come from the handle, which ended with its monitor
  // although it was never closed.
  EXPECT_EQ(host.table().pfnXcvDataPort(xcv, u"AddPort", reinterpret_cast<PBYTE>(&data), sizeof data, nullptr, 0,
                                        &needed),
            static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
