/*
 * Sets up the registry, spool folder, spooler process and printer that the monitor's tests need,
 * and reads back the files and jobs that result. Free functions write settings and inspect state,
 * while the fixture owns the running process and the printer handle. The order matters: settings
 * go into the registry first, then startSpooler launches a process that reads them, then
 * addPrinter opens the handle that print uses. A restart drops that handle, so addPrinter has to
 * follow it again.
 */
#include "monitor_fixture.h"

#include <platform/paths.h>
#include <sddl.h>
#include <winspool.h>

#include <fstream>
#include <sstream>

#include "common/registry_helpers.h"
#include "support/wait.h"

namespace monitortest {
namespace {

// Names listed here go under the monitor's own key. A new DWORD setting kept there must be added,
// or setSetting writes it to SOFTWARE\Velmora.
bool underMonitorKey(const std::u16string& name) {
  return name == u"log" || name == u"logUserName" || name == u"DeleteOnNoContact";
}

std::u16string settingKey(const std::u16string& name) {
  return underMonitorKey(name) ? velmoraKeyPath() : u"SOFTWARE\\Velmora";
}

// Opens the key if it exists and keeps its values, else creates it with its missing parents. A
// failed ASSERT returns only from this helper, so the calling setter still runs on to its own
// write.
void createKey(const std::u16string& path) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

}  // namespace

std::u16string velmoraKeyPath() { return u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Velmora"; }

void setSetting(const std::u16string& name, DWORD value) {
  createKey(settingKey(name));
  ASSERT_TRUE(regSetDword(HKEY_LOCAL_MACHINE, settingKey(name), name, value));
}

void setMonitorString(const std::u16string& name, const std::u16string& value) {
  createKey(velmoraKeyPath());
  ASSERT_TRUE(regSetString(HKEY_LOCAL_MACHINE, velmoraKeyPath(), name, value));
}

// Without a spool path no folder is made and SpoolPath is not written, but a value already in the
// registry stays.
void registerVelmoraMonitor(bool withSpoolPath) {
  setMonitorString(u"Driver", platform::windowsPath(VELMORAPORT_FILE));
  if (withSpoolPath) {
    std::filesystem::create_directories(*platform::hostPath(kSpoolFolder));
    setMonitorString(u"SpoolPath", kSpoolFolder);
  }
}

// The monitor's log lies in the same folder and is left out, so an empty result means no spooled
// data. The folder must exist, since the iterator throws otherwise, and the order of the files is
// unspecified.
std::vector<std::filesystem::path> spoolFiles() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(*platform::hostPath(kSpoolFolder)))
    if (entry.path().filename() != "velmoraportlog.txt") files.push_back(entry.path());
  return files;
}

// Binary mode keeps the bytes as written. A file that cannot be opened gives an empty string, just
// as an empty file does.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

std::vector<JobView> jobsOf(HANDLE printer) {
  DWORD needed = 0, returned = 0;
  // The first call only learns the size. If the second fails, for instance because the queue grew
  // in between, the list is empty.
  EnumJobsW(printer, 0, 1000, 2, nullptr, 0, &needed, &returned);
  std::vector<BYTE> buffer(needed);
  std::vector<JobView> jobs;
  if (!EnumJobsW(printer, 0, 1000, 2, buffer.data(), needed, &needed, &returned)) return jobs;
  const auto* info = reinterpret_cast<const JOB_INFO_2W*>(buffer.data());
  for (DWORD i = 0; i < returned; ++i) jobs.push_back({info[i].JobId, info[i].Status});
  return jobs;
}

bool hasJob(HANDLE printer, DWORD id) {
  for (const auto& job : jobsOf(printer))
    if (job.id == id) return true;
  return false;
}

// The spooler is not started here, so that a test can still change settings before it calls
// startSpooler.
void VelmoraSpooler::SetUp() { registerVelmoraMonitor(); }

// The handle belongs to the running spooler, so it is closed before the process goes.
void VelmoraSpooler::TearDown() {
  if (printer_) ClosePrinter(printer_);
  spooler_.reset();
}

void VelmoraSpooler::startSpooler(int retryMilliseconds) {
  if (printer_) ClosePrinter(printer_);
  // Cleared so that TearDown does not close the old handle a second time if no printer is added
  // again.
  printer_ = nullptr;
  // Ends the old process before the new one is built. The assignment alone would start the second
  // while the first still ran.
  spooler_.reset();
  spooler_ = std::make_unique<testsupport::SpoolerProcess>(
      std::vector<std::string>{"STANDIN_SPOOLER_RETRY_MS=" + std::to_string(retryMilliseconds)});
}

void VelmoraSpooler::addPrinter(DWORD attributes) {
  PRINTER_INFO_2W info{};
  std::u16string name = kPrinterName, port = u"Velmora", driver = u"Generic / Text Only";
  info.pPrinterName = name.data();
  info.pPortName = port.data();
  info.pDriverName = driver.data();
  info.Attributes = attributes;
  printer_ = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
  // A printer added before a restart of the spooler is still there.
  if (!printer_ && GetLastError() == ERROR_PRINTER_ALREADY_EXISTS) OpenPrinterW(name.data(), &printer_, nullptr);
  ASSERT_NE(printer_, nullptr) << GetLastError();
}

DWORD VelmoraSpooler::print(const std::u16string& document, const std::string& data, int pages) {
  std::u16string name = document;
  DOC_INFO_1W doc{name.data(), nullptr, nullptr};
  const DWORD id = StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&doc));
  // Stored before the check, so a failed start sets it to 0 instead of leaving the previous job's
  // id.
  startedJobId_ = id;
  if (!id) return 0;
  // The last page takes the remainder: 10 bytes on 3 pages give 3, 3 and 4. The page count must be
  // at least 1, as it is the divisor.
  const size_t perPage = data.size() / pages;
  for (int page = 0; page < pages; ++page) {
    const size_t begin = page * perPage, end = page + 1 == pages ? data.size() : begin + perPage;
    DWORD written = 0;
    if (!StartPagePrinter(printer_) ||
        !WritePrinter(printer_, const_cast<char*>(data.data() + begin), static_cast<DWORD>(end - begin), &written) ||
        !EndPagePrinter(printer_))
      return 0;
  }
  return EndDocPrinter(printer_) ? id : 0;
}

namespace {

// Whether the process runs as another account than the local system.
bool runsAsAnotherAccount(int pid) {
  // A process or token that cannot be opened or read counts as false, so the polling caller simply
  // tries again.
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  HANDLE token = nullptr;
  bool other = false;
  if (process && OpenProcessToken(process, TOKEN_QUERY, &token)) {
    DWORD needed = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
    std::vector<BYTE> user(needed);
    PSID system = nullptr;
    // S-1-5-18 is the local system account. The SID compared with it points into the user buffer,
    // which must stay alive until EqualSid returns.
    other = GetTokenInformation(token, TokenUser, user.data(), needed, &needed) &&
            ConvertStringSidToSidW(u"S-1-5-18", &system) &&
            !EqualSid(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, system);
    if (system) LocalFree(system);
    CloseHandle(token);
  }
  if (process) CloseHandle(process);
  return other;
}

}  // namespace

// Whether the child has its pipe and has become the other user.
bool servedByAnotherUser(int pid, const std::u16string& name) {
  // Polls because the child makes its pipe first and changes account afterwards, so for a moment
  // the pipe exists under the old account.
  return testsupport::eventually([&] {
    DWORD session = 0;
    return ProcessIdToSessionId(static_cast<DWORD>(pid), &session) && runsAsAnotherAccount(pid) &&
           WaitNamedPipeW(name.c_str(), 0);
  });
}

}  // namespace monitortest
