/*
 * Builds the registry settings, queues, ports and printers that the shim's tests run against, and
 * reads back what the spooler and the shim made of them. The free functions work on the registry
 * and the spool folder and need no spooler. ShimSpooler's SetUp prepares the folder and registers
 * the shim but starts nothing, so a test can add its own settings before startSpooler. Ports and
 * printers come after that, port first, since a printer names its port. The printer handles are
 * kept in one list, which stopSpooler closes before it ends the process.
 */
#include "shim_fixture.h"

#include <platform/paths.h>
#include <winspool.h>

#include <fstream>
#include <sstream>

#include "common/queue_records.h"
#include "common/registry_helpers.h"
#include "common/opened_printer.h"
#include "support/standard_tcp_port.h"

namespace shimtest {
namespace {

// Opens the key if it exists and leaves its values alone, so settings can be written one after
// another.
void createKey(const std::u16string& path) {
  HKEY key = nullptr;
  ASSERT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  RegCloseKey(key);
}

}  // namespace

void setSetting(const std::u16string& name, DWORD value) {
  createKey(kProductKey);
  ASSERT_TRUE(regSetDword(HKEY_LOCAL_MACHINE, kProductKey, name, value));
}

void setSettingText(const std::u16string& name, const std::u16string& value) {
  createKey(kProductKey);
  ASSERT_TRUE(regSetString(HKEY_LOCAL_MACHINE, kProductKey, name, value));
}

void registerShim(bool shim) {
  const std::u16string key = std::u16string(u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\") + kTcpMonitorName;
  createKey(key);
  ASSERT_TRUE(regSetString(HKEY_LOCAL_MACHINE, key, u"Driver",
                           shim ? platform::windowsPath(PORTSHIM_FILE) : std::u16string(u"tcpmon.dll")));
}

void addQueue(const std::u16string& queueUuid, const std::u16string& printerName, bool tagged, bool localPrinter) {
  ASSERT_TRUE(writeQueue(queueUuid, printerName, u"127.0.0.1", 9100, u"", u"public", 1, u"main", u"",
                         u"Generic / Text Only", localPrinter, 0));
  // The queue is written in the same way in both cases and the tag then removed, so an untagged
  // queue differs in nothing but the tag.
  if (!tagged) {
    HKEY key = nullptr;
    const std::u16string printerKey = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" + printerName;
    ASSERT_EQ(regOpenKey(HKEY_LOCAL_MACHINE, printerKey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    RegDeleteValueW(key, u"VelmoraUUID");
    RegCloseKey(key);
  }
}

std::u16string printerTag(const std::u16string& printerName) {
  return regGetString(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\" + printerName,
                      u"VelmoraUUID");
}

std::u16string callerName() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return u"";
  DWORD needed = 0;
  // The first call only tells the size, because the length of a user's SID varies.
  GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
  std::vector<BYTE> user(needed);
  const bool read = GetTokenInformation(token, TokenUser, user.data(), needed, &needed);
  CloseHandle(token);
  WCHAR name[256], domain[256];
  DWORD nameSize = 256, domainSize = 256;
  SID_NAME_USE use;
  // The Sid pointer points into `user`, so that buffer must live until the lookup is done.
  if (!read || !LookupAccountSidW(nullptr, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, name, &nameSize,
                                  domain, &domainSize, &use))
    return u"";
  return name;
}

std::filesystem::path portLogFile() { return *platform::hostPath(kSpoolFolder) / "velmoraportlog.txt"; }

std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

std::vector<std::filesystem::path> spoolFiles() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(*platform::hostPath(kSpoolFolder)))
    if (entry.path().filename() != "velmoraportlog.txt") files.push_back(entry.path());
  return files;
}

void ShimSpooler::SetUp() {
  std::filesystem::create_directories(*platform::hostPath(kSpoolFolder));
  setSettingText(u"SpoolPath", kSpoolFolder);
  registerShim();
}

void ShimSpooler::TearDown() { stopSpooler(); }

// Can be called again without effect, as TearDown does after a test that stopped the spooler
// itself.
void ShimSpooler::stopSpooler() {
  for (HANDLE printer : printers_) ClosePrinter(printer);
  printers_.clear();
  spooler_.reset();
}

void ShimSpooler::startSpooler() {
  // A restart also closes the handles addPrinter returned earlier; a test must not use them
  // afterwards.
  stopSpooler();
  spooler_ = std::make_unique<testsupport::SpoolerProcess>(std::vector<std::string>{"STANDIN_SPOOLER_RETRY_MS=20"});
}

void ShimSpooler::addTcpPort(const std::u16string& port) {
  ASSERT_EQ(testsupport::setRawTcpPort(port, u"127.0.0.1", receiver_.rawPort()), static_cast<DWORD>(ERROR_SUCCESS));
}

HANDLE ShimSpooler::addPrinter(const std::u16string& name, const std::u16string& port) {
  // PRINTER_INFO_2W takes pointers to writable text, hence the copies.
  std::u16string printerName = name, portName = port, driver = u"Generic / Text Only";
  PRINTER_INFO_2W info{};
  info.pPrinterName = printerName.data();
  info.pPortName = portName.data();
  info.pDriverName = driver.data();
  HANDLE printer = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
  EXPECT_NE(printer, nullptr) << GetLastError();
  if (printer) printers_.push_back(printer);
  return printer;
}

size_t ShimSpooler::queuedJobs(HANDLE printer) {
  DWORD needed = 0, returned = 0;
  // Asks for the size needed by the first 1000 jobs at level 1. An empty queue needs none, and the
  // second call then returns 0 jobs.
  EnumJobsW(printer, 0, 1000, 1, nullptr, 0, &needed, &returned);
  std::vector<BYTE> buffer(needed);
  // A failed call also counts as 0, so a 0 alone does not prove that the queue is empty.
  if (!EnumJobsW(printer, 0, 1000, 1, buffer.data(), needed, &needed, &returned)) return 0;
  return returned;
}

std::vector<std::u16string> ShimSpooler::enumeratedPorts() {
  DWORD needed = 0, returned = 0;
  EnumPortsW(nullptr, 2, nullptr, 0, &needed, &returned);
  std::vector<BYTE> buffer(needed);
  std::vector<std::u16string> ports;
  if (!EnumPortsW(nullptr, 2, buffer.data(), needed, &needed, &returned)) return ports;
  const auto* info = reinterpret_cast<const PORT_INFO_2W*>(buffer.data());
  // Each port becomes "name|monitor|description|type", the type as one digit: a port for writing
  // (1) and reading (2) ends in "|3".
  for (DWORD i = 0; i < returned; ++i)
    ports.push_back(spoolerText(info[i].pPortName) + u"|" + spoolerText(info[i].pMonitorName) + u"|" +
                    spoolerText(info[i].pDescription) + u"|" + std::u16string(1, char16_t(u'0' + info[i].fPortType)));
  return ports;
}

}  // namespace shimtest
