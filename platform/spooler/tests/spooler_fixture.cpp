/*
 * These helpers set up the registry and the spooler process for tests, submit jobs and read back
 * what the spooler and the test monitors report. The monitors run in another process, so tests
 * learn of their work from log files and steer them with marker files, both in the folder
 * monitorFile gives. SpoolerWithMonitors ties it together: SetUp registers the monitors and then
 * starts the spooler, and TearDown removes the marker files and then stops it. Jobs of another
 * user go through submitFromChild, which runs the submitter role and gets the job id back through
 * a file.
 */
#include "spooler_fixture.h"

#include <platform/identity.h>
#include <platform/paths.h>
#include <platform/text.h>
#include <pwd.h>
#include <synchapi.h>
#include <unistd.h>
#include <winerror.h>
#include <winreg.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "support/child_process.h"
#include "support/temp_machine_root.h"

namespace spoolertest {

// The folder is created on every call, so a test can place a marker file before a monitor has
// written anything.
std::filesystem::path monitorFile(const std::string& name) {
  auto folder = *platform::hostPath(u"C:\\testmon");
  std::filesystem::create_directories(folder);
  return folder / name;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

// The log is read afresh on each call, so repeated calls see new lines; with no log yet the result
// is empty.
std::vector<std::string> monitorLog(const std::string& library) {
  std::ifstream file(monitorFile(library + ".log"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

bool logHas(const std::string& library, const std::string& line) {
  // Whole lines are compared, so "EndDocPort 1" does not match "EndDocPort 12".
  for (const auto& logged : monitorLog(library))
    if (logged == line) return true;
  return false;
}

void registerMonitor(const std::u16string& name, const std::string& driverFile,
                     const std::vector<std::u16string>& ports) {
  const std::u16string key = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\" + name;
  HKEY monitor = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &monitor, nullptr),
            ERROR_SUCCESS);
  // The library is given as a host path, but the registry holds Windows paths.
  const std::u16string driver = platform::windowsPath(driverFile);
  RegSetValueExW(monitor, u"Driver", 0, REG_SZ, reinterpret_cast<const BYTE*>(driver.c_str()),
                 static_cast<DWORD>((driver.size() + 1) * 2));
  for (const auto& port : ports) {
    HKEY sub = nullptr;
    // Creating the sub key also creates the Ports key above it when that is missing. The key's
    // name alone makes the port; it gets no values.
    ASSERT_EQ(
        RegCreateKeyExW(monitor, (u"Ports\\" + port).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
        ERROR_SUCCESS);
    RegCloseKey(sub);
  }
  RegCloseKey(monitor);
}

HANDLE addPrinter(const std::u16string& name, const std::u16string& port, DWORD attributes, const DEVMODEW* devMode) {
  PRINTER_INFO_2W info{};
  std::u16string printerName = name, portName = port, driver = u"Generic / Text Only";
  info.pPrinterName = printerName.data();
  info.pPortName = portName.data();
  info.pDriverName = driver.data();
  info.Attributes = attributes;
  // The structure's field is not const, hence the cast.
  info.pDevMode = const_cast<DEVMODEW*>(devMode);
  return AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
}

// The result is null when the open fails; otherwise the caller closes it.
HANDLE openPrinter(const std::u16string& name, PRINTER_DEFAULTSW* defaults) {
  std::u16string printerName = name;
  HANDLE printer = nullptr;
  return OpenPrinterW(printerName.data(), &printer, defaults) ? printer : nullptr;
}

std::string pattern(size_t size, int seed) {
  std::string data(size, '\0');
  // The i / 251 term keeps the pattern from repeating every 256 bytes: with seed 0, byte 0 is 0,
  // but byte 256 is (1792 + 1) & 0xff = 1.
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 251 + seed) & 0xff);
  return data;
}

std::vector<JobState> jobsOf(HANDLE printer) {
  DWORD needed = 0, returned = 0;
  EnumJobsW(printer, 0, 1000, 2, nullptr, 0, &needed, &returned);
  std::vector<BYTE> buffer(needed);
  std::vector<JobState> jobs;
  // A failed read gives the same empty list as an empty queue, for instance when a job arrives
  // between the two calls and the buffer is too small.
  if (!EnumJobsW(printer, 0, 1000, 2, buffer.data(), needed, &needed, &returned)) return jobs;
  const auto* info = reinterpret_cast<const JOB_INFO_2W*>(buffer.data());
  // The texts point into the buffer, so they are copied into JobState before it is freed.
  for (DWORD i = 0; i < returned; ++i)
    jobs.push_back(
        {info[i].JobId, info[i].Status, info[i].pUserName, info[i].pDocument, info[i].TotalPages, info[i].Size});
  return jobs;
}

DWORD statusOf(HANDLE printer, DWORD id) {
  for (const auto& job : jobsOf(printer))
    if (job.id == id) return job.status;
  return ~0u;
}

bool hasJob(HANDLE printer, DWORD id) { return statusOf(printer, id) != ~0u; }

uint32_t uidOf(const char* user) { return getpwnam(user)->pw_uid; }

namespace {

// args: mode, user, printer, size, output file; the job id goes to
// C:\Windows\Temp\submitted.
TEST_CHILD_ROLE(submitter) {
  const uint32_t uid = uidOf(args.at(1).c_str());
  // Declared out here so that the impersonation, once begun, lasts through all the print calls
  // below.
  std::optional<platform::ScopedImpersonation> actingAs;
  if (args.at(0) == "setuid") {
    // The group is changed first, because after setuid has given up root the process may no longer
    // change it.
    if (setgid(65534) != 0 || setuid(uid) != 0) return 100;
  } else {
    actingAs.emplace(platform::identityOfUser(uid));
  }
  HANDLE printer = openPrinter(platform::toUtf16(args.at(2)));
  if (!printer) return 1;
  std::u16string document = u"Report", outputFile = platform::toUtf16(args.at(4));
  // An empty name becomes a null pointer, which means that no output file is given.
  DOC_INFO_1W doc{document.data(), outputFile.empty() ? nullptr : outputFile.data(), nullptr};
  const DWORD id = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc));
  const std::string data = pattern(std::stoul(args.at(3)));
  const size_t third = data.size() / 3;
  for (int page = 0; page < 3 && id; ++page) {
    // The last page takes the remainder: 1048576 bytes make two pages of 349525 and one of 349526.
    const size_t begin = page * third, end = page == 2 ? data.size() : begin + third;
    DWORD written = 0;
    if (!StartPagePrinter(printer) ||
        !WritePrinter(printer, const_cast<char*>(data.data() + begin), static_cast<DWORD>(end - begin), &written) ||
        !EndPagePrinter(printer))
      return 2;
  }
  // A failed StartDocPrinterW leaves id at 0, which skips the page loop and ends here with 3.
  if (!id || !EndDocPrinter(printer) || !ClosePrinter(printer)) return 3;
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the child exits and the parent reads it.
  std::ofstream(*platform::hostPath(u"C:\\Windows\\Temp\\submitted")) << id;
  return 0;
}

}  // namespace

DWORD submitFromChild(const std::string& mode, const std::string& user, const std::u16string& printer, size_t size,
                      const std::u16string& outputFile) {
  // A process of another user must get into the test's private machine root.
  std::filesystem::permissions(testsupport::machineRootPath(),
                               std::filesystem::perms::others_exec | std::filesystem::perms::group_exec,
                               std::filesystem::perm_options::add);
  // The order of the arguments is the one the submitter role reads by index. The id file is read
  // only after exit code 0, so one left by an earlier job is not taken for this one's.
  if (testsupport::runChild("submitter", {mode, user, platform::toUtf8(printer), std::to_string(size),
                                          platform::toUtf8(outputFile)}) != 0)
    return 0;
  return std::stoul(readFile(*platform::hostPath(u"C:\\Windows\\Temp\\submitted")));
}

bool printed(DWORD id, const std::string& library) { return logHas(library, "EndDocPort " + std::to_string(id)); }

void SpoolerWithMonitors::SetUp() {
  // The keys are written first, so the spooler starts with both monitors already registered.
  registerMonitor(u"Test Monitor", TESTMON2_FILE, {u"TEST1:", u"TEST2:"});
  registerMonitor(u"Legacy Monitor", TESTMONEX_FILE, {u"OLD1:"});
  restartSpooler();
}

void SpoolerWithMonitors::restartSpooler() {
  // The old process must be gone before the new one is built; assigning alone would start the
  // second while the first still ran.
  spooler_.reset();
  spooler_ = std::make_unique<testsupport::SpoolerProcess>(std::vector<std::string>{"STANDIN_SPOOLER_RETRY_MS=20"});
}

void SpoolerWithMonitors::TearDown() {
  // A test that failed while a monitor was held must not hold the stop.
  std::error_code ec;
  // The overload with an error code does not throw, so a failed removal cannot keep the spooler
  // from being stopped below.
  std::filesystem::remove(monitorFile("hold-write"), ec);
  std::filesystem::remove(monitorFile("fail-startdoc"), ec);
  std::filesystem::remove(monitorFile("stall-write"), ec);
  spooler_.reset();
}

}  // namespace spoolertest
