// The service program against the stand-in's service control manager and
// its own command pipe: a real process on the test's machine root.
#include <gtest/gtest.h>
#include <windows.h>

#include <platform/eventlog_reader.h>
#include <platform/paths.h>
#include <platform/service_protocol.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <winspool.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "client/huxservice/job_store.h"
#include "client/huxservice/service_pipe.h"
#include "common/pipe_codec.h"
#include "common/product.h"
#include "common/config_store.h"
#include "common/queue_records.h"
#include "common/registry_helpers.h"
#include "common/string_helpers.h"
#include "support/damaged_hive.h"
#include "support/platform_process.h"
#include "test_server/connection.h"
#include "common/tests/printer_test_support.h"
#include "client/huxservice/tests/hooked_printer_support.h"
#include "client/huxservice/tests/service_test_support.h"
#include "support/wait.h"

namespace {

using namespace servicetest;


// Runs the program with one argument and returns what it printed.
std::string runProgram(const std::string& argument, int* exitCode = nullptr) {
  const std::string command = std::string(VELMORASRV_PATH) + " " + argument + " 2>/dev/null";
  FILE* out = popen(command.c_str(), "r");
  std::string text;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, out)) text.append(buffer, n);
  const int status = pclose(out);
  if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return text;
}

// The program run in the foreground ("-z") as a child process, its standard
// output read through a pipe, ended from outside by a signal.
class ForegroundRun {
 public:
  ForegroundRun() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char program[] = VELMORASRV_PATH, argument[] = "-z";
    char* argv[] = {program, argument, nullptr};
    EXPECT_EQ(posix_spawn(&pid_, program, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    output_ = fds[0];
  }
  ~ForegroundRun() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(output_);
  }

  // Reads the output until it holds the text; false when it ended first.
  bool waitForOutput(const std::string& text) {
    char buffer[512];
    while (text_.find(text) == std::string::npos) {
      const ssize_t n = read(output_, buffer, sizeof buffer);
      if (n <= 0) return false;
      text_.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

  // Sends the signal and waits for the exit; the exit code, or -1 when the
  // signal ended the process.
  int stopWith(int signal) {
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string text_;
};

constexpr char kStartedBanner[] = "Velmora startup successful";

void writeTestFile(const std::filesystem::path& path) { std::ofstream(path) << "held job"; }

class ServiceProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registered binary path is c:\Velmorasrv.exe.
    installServiceProgram();
    makeJobFolders();
    setServerSettings(u"127.0.0.1", 26101, peer::listenablePort());
    setServiceProcessSettings();
  }

  void provideSpoolFolder() { setSpoolPath(); }

  SC_HANDLE openService() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = OpenServiceW(manager, product::kServiceName, SERVICE_ALL_ACCESS);
    CloseServiceHandle(manager);
    return service;
  }

  template <typename Predicate>
  std::vector<SERVICE_STATUS> waitForHistory(Predicate done) {
    std::vector<SERVICE_STATUS> history;
    if (!testsupport::eventually([&] {
          history = platform::services::statusHistory(product::kServiceName);
          return done(history);
        }))
      ADD_FAILURE() << "the service's status history never showed what the test waits for";
    return history;
  }

  static bool reached(const std::vector<SERVICE_STATUS>& history, DWORD state) {
    for (const auto& s : history)
      if (s.dwCurrentState == state) return true;
    return false;
  }

  testsupport::ServiceManagerProcess manager_{5000, 10000};
};

TEST_F(ServiceProcess, RegistersAndRemovesItselfWithTheManager) {
  runProgram("-is");
  SC_HANDLE service = openService();
  ASSERT_NE(service, nullptr);
  CloseServiceHandle(service);
  EXPECT_EQ(regGetString(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Velmora", u"ImagePath"),
            u"c:\\Velmorasrv.exe");
  EXPECT_EQ(regGetDword(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Velmora", u"Type"), 0x110u);
  EXPECT_EQ(regGetDword(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Velmora", u"Start"),
            static_cast<DWORD>(SERVICE_AUTO_START));
  runProgram("-ds");
  EXPECT_EQ(openService(), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}

TEST_F(ServiceProcess, CommandLineOutsideTheManager) {
  int code = -1;
  EXPECT_EQ(runProgram("/?", &code), "-z run in foreground\n");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(runProgram("unknown", &code), "");  // the dispatcher fails quietly outside the manager
  EXPECT_EQ(code, 0);
  EXPECT_EQ(runProgram("-z -z", &code), "");
  EXPECT_EQ(code, 0);

  regDeleteValue(HKEY_LOCAL_MACHINE, kRoot, u"ClientPort");
  EXPECT_EQ(runProgram("-z", &code), "regReadConfig error\nInitservice failed, terminating\n");
  EXPECT_EQ(code, 1);  // a failed start is no success
}

// A machine hive that cannot be read holds no setting: the service refuses to
// start, as it does without its required settings, and says so.
TEST(ServiceOverADamagedHive, TheForegroundRunRefusesToStart) {
  testsupport::replaceMachineHiveWithGarbage();
  int code = -1;
  EXPECT_EQ(runProgram("-z", &code), "regReadConfig error\nInitservice failed, terminating\n");
  EXPECT_EQ(code, 1);
}

TEST_F(ServiceProcess, StartsWhenTheSpoolFolderAppearsAndStopsAfterSavingTheJobs) {
  runProgram("-is");
  SC_HANDLE service = openService();
  ASSERT_NE(service, nullptr);
  // A held job from the last run: loaded at start (the store is consumed)
  // and written back before the stop returns.
  client::JobList held{std::make_shared<client::CPrintJob>()};
  held[0]->setDataFilePath(u"C:\\spool\\held.velmora.x");
  ASSERT_TRUE(client::saveJobList(held, "C:\\jobs"));
  const auto store = driveC() / "jobs" / "Velmorajobs.dat";
  ASSERT_TRUE(std::filesystem::exists(store));
  // Attempts far enough apart that the folder comes before the service
  // gives up on a busy machine.
  setDword(kRoot, u"StartupRetryIntervalms", 100);
  ASSERT_TRUE(StartServiceW(service, 0, nullptr));
  // Start pending, the check point advancing while the spool folder is missing.
  waitForHistory([](const auto& h) { return !h.empty() && h.back().dwCheckPoint >= 3; });
  provideSpoolFolder();
  auto history = waitForHistory([](const auto& h) { return reached(h, SERVICE_RUNNING); });
  EXPECT_FALSE(std::filesystem::exists(store));
  DWORD lastCheckPoint = 0;
  for (const auto& s : history) {
    if (s.dwCurrentState == SERVICE_RUNNING) {
      EXPECT_EQ(s.dwCheckPoint, 0u);
      break;
    }
    EXPECT_EQ(s.dwCurrentState, static_cast<DWORD>(SERVICE_START_PENDING));
    EXPECT_GE(s.dwCheckPoint, lastCheckPoint);
    lastCheckPoint = s.dwCheckPoint;
  }
  EXPECT_GE(lastCheckPoint, 3u);

  // A pause is accepted and changes nothing: no status is reported.
  const size_t reports = platform::services::statusHistory(product::kServiceName).size();
  SERVICE_STATUS status{};
  EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_PAUSE, &status));
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(platform::services::statusHistory(product::kServiceName).size(), reports);

  // The pipe: what is not a request, or is a type without a handler in this
  // build, is read whole, gets no reply and is disconnected.
  const std::vector<std::vector<uint8_t>> unanswered = {
      {1, 0, 0},                 // 3 bytes
      {25, 0, 0, 0, 1},          // type 25
      {10, 0, 0, 0, 1},          // types without a meaning
      {11, 0, 0, 0, 1},
      {14, 0, 0, 0, 1},
      {23, 0, 0, 0, 1},
  };
  for (const auto& message : unanswered) {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    while ((pipe = CreateFileW(client::kServicePipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                               nullptr)) == INVALID_HANDLE_VALUE)
      WaitNamedPipeW(client::kServicePipeName, NMPWAIT_WAIT_FOREVER);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(pipe, message.data(), static_cast<DWORD>(message.size()), &written, nullptr));
    uint8_t reply[16];
    DWORD got = 0;
    EXPECT_FALSE(ReadFile(pipe, reply, sizeof reply, &got, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    EXPECT_EQ(got, 0u);
    CloseHandle(pipe);
  }
  // A request longer than the pipe's buffers is read whole: a type that
  // answers (the follow-print synchronisation, asking for its reply) does.
  std::vector<uint8_t> longRequest(6000, 'x');
  longRequest[0] = 22, longRequest[1] = longRequest[2] = longRequest[3] = 0, longRequest[4] = 1;
  const std::vector<uint8_t> reply = sendRaw(longRequest, true);
  ASSERT_FALSE(reply.empty());
  EXPECT_EQ(reply[0], static_cast<uint8_t>(client::ServicePipeResult::Success));

  // A second service process cannot serve the pipe while this one holds it.
  // The listener makes its next instance once a worker has taken a client,
  // and the worker may have closed its own before: wait until the name is
  // held by a listening instance again.
  bool listening = false;
  for (int i = 0; i < 1000 && !listening; ++i) {
    listening = WaitNamedPipeW(client::kServicePipeName, 10000);
    if (!listening) Sleep(10);
  }
  ASSERT_TRUE(listening);
  EXPECT_EQ(CreateNamedPipeW(client::kServicePipeName, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                             PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0,
                             nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(status.dwWin32ExitCode, 0u);
  client::JobList restored;
  EXPECT_EQ(client::loadJobList(restored, "C:\\jobs"), 1u);
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(restored[0]->dataFilePath(), u"C:\\spool\\held.velmora.x");
  CloseServiceHandle(service);
}

TEST_F(ServiceProcess, AConfigurationWithoutClientPortStopsWithServiceSpecificCodeOne) {
  regDeleteValue(HKEY_LOCAL_MACHINE, kRoot, u"ClientPort");
  runProgram("-is");
  SC_HANDLE service = openService();
  ASSERT_TRUE(StartServiceW(service, 0, nullptr));
  auto history = waitForHistory([](const auto& h) { return reached(h, SERVICE_STOPPED); });
  EXPECT_FALSE(reached(history, SERVICE_RUNNING));
  EXPECT_EQ(history.back().dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR));
  EXPECT_EQ(history.back().dwServiceSpecificExitCode, 1u);
  CloseServiceHandle(service);
}

TEST_F(ServiceProcess, ForegroundRunAdoptsHeldJobFilesAndSavesItsJobsWhenSignalled) {
  testsupport::SpoolerProcess spooler;
  provideSpoolFolder();
  const auto spool = driveC() / "spool";
  const auto store = driveC() / "jobs" / "Velmorajobs.dat";
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    std::filesystem::remove(store);
    // A job of the last run, whose held file the scan then finds known.
    client::JobList stored{std::make_shared<client::CPrintJob>()};
    stored[0]->setServerJobUuid("stored-job");
    stored[0]->setDataFilePath(u"C:\\spool\\stored-job.velmora.x");
    ASSERT_TRUE(client::saveJobList(stored, "C:\\jobs"));
    writeTestFile(spool / "stored-job.velmora.x");
    writeTestFile(spool / "held-x.velmora.x");
    writeTestFile(spool / "held-h.velmora.h");
    writeTestFile(spool / "received.velmora.2");  // not yet registered: no job
    std::filesystem::create_directories(spool / "folder.velmora.x");

    ForegroundRun run;
    ASSERT_TRUE(run.waitForOutput(kStartedBanner));
    EXPECT_EQ(run.stopWith(signal), 0);

    client::JobList restored;
    ASSERT_EQ(client::loadJobList(restored, "C:\\jobs"), 3u);
    EXPECT_EQ(restored[0]->serverJobUuid(), "stored-job");
    std::map<std::string, std::u16string> adopted;
    for (size_t i = 1; i < restored.size(); ++i) {
      const auto& job = *restored[i];
      adopted[job.serverJobUuid()] = job.dataFilePath();
      EXPECT_EQ(job.serverAddress(), u"127.0.0.1");
      EXPECT_EQ(job.serverPort(), 26101);
      EXPECT_EQ(job.createdFromRequest(), 1);
      EXPECT_EQ(job.userName(), u"");
    }
    EXPECT_EQ(adopted, (std::map<std::string, std::u16string>{{"held-h", u"C:\\spool\\held-h.velmora.h"},
                                                               {"held-x", u"C:\\spool\\held-x.velmora.x"}}));
  }
}

TEST_F(ServiceProcess, ASpoolFolderStillMissingAfterTheFurtherAttemptsEndsTheProcessWithCodeOne) {
  setDword(kRoot, u"StartupRetryIntervalms", 2);
  client::JobList held{std::make_shared<client::CPrintJob>()};
  held[0]->setServerJobUuid("held");
  ASSERT_TRUE(client::saveJobList(held, "C:\\jobs"));
  int code = -1;
  const std::string output = runProgram("-z", &code);
  EXPECT_EQ(code, 1);
  EXPECT_NE(output.find("Retry:28/30\n"), std::string::npos);
  EXPECT_EQ(output.find("Retry:29/30"), std::string::npos);
  EXPECT_EQ(output.find(kStartedBanner), std::string::npos);
  EXPECT_EQ(countEvents("Unable to read spoolpath, terminating."), 1u);
  // The store the start consumed is written back before the exit.
  client::JobList restored;
  ASSERT_EQ(client::loadJobList(restored, "C:\\jobs"), 1u);
  EXPECT_EQ(restored[0]->serverJobUuid(), "held");
}

// Start-up moves queues to their replacement server once per list, and
// purges at stop only the printers of hooked queues.
TEST_F(ServiceProcess, ServerReplacementIsAppliedOncePerList) {
  testsupport::SpoolerProcess spooler;
  provideSpoolFolder();
  setText(kRoot + u"\\Servers\\new1", u"ip", u"10.0.0.9");
  printertest::addPrinter(u"Local");
  printertest::addPrinter(u"Shared");
  ASSERT_TRUE(writeQueue(u"q1", u"Local", u"10.0.0.1", 9100, u"", u"", 0, u"old1", u"", u"m", true, 0));
  ASSERT_TRUE(writeQueue(u"q2", u"Shared", u"10.0.0.1", 9100, u"", u"", 0, u"old2", u"", u"m", false, 0));
  ASSERT_TRUE(writeQueue(u"q3", u"", u"10.0.0.1", 9100, u"", u"", 0, u"old1", u"", u"m", false, 0));
  ASSERT_TRUE(writeQueueRestoreData(u"q1", u"anna", u"CORP", u"D:(A;;GA;;;SY)", 0));
  const std::string succeeded = "ReplaceServerUUID succeeded.";
  const std::string failed = "ReplaceServerUUID failed to replace any serverUUIDs";
  auto runOnce = [] {
    ForegroundRun run;
    ASSERT_TRUE(run.waitForOutput(kStartedBanner));
    EXPECT_EQ(run.stopWith(SIGTERM), 0);
  };

  // A stray paused job on each printer: only the hooked printer's goes.
  HANDLE local = nullptr, shared = nullptr;
  std::u16string localName = u"Local", sharedName = u"Shared";
  PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
  ASSERT_TRUE(OpenPrinterW(localName.data(), &local, &all));
  ASSERT_TRUE(OpenPrinterW(sharedName.data(), &shared, &all));
  const DWORD localJob = hookedtest::pausedJob(local), sharedJob = hookedtest::pausedJob(shared);

  // new2 is not a configured server; q3 has no printer.
  setText(kRoot, u"ReplaceServerUUID", u"old1;new1;;old2;new2");
  runOnce();
  // The spooler prints while it spools: a pass may have begun before the
  // job was paused, and the job it was told to delete goes when that pass
  // ends.
  EXPECT_TRUE(testsupport::eventually([&] { return !hookedtest::jobListed(local, localJob); }));
  EXPECT_TRUE(hookedtest::jobListed(shared, sharedJob));
  ClosePrinter(local);
  ClosePrinter(shared);
  EXPECT_EQ(getQueueServerUuid(u"q1"), u"new1");
  EXPECT_EQ(getQueueServerUuid(u"q2"), u"old2");
  EXPECT_EQ(getQueueServerUuid(u"q3"), u"old1");
  EXPECT_EQ(regGetString(HKEY_LOCAL_MACHINE, kRoot, u"ReplacedServerUUID"), u"old1;new1;;old2;new2");
  EXPECT_EQ(countEvents(succeeded), 1u);

  ASSERT_TRUE(setQueueServerUuid(u"q1", u"old1"));
  runOnce();  // the same list again
  EXPECT_EQ(getQueueServerUuid(u"q1"), u"old1");
  EXPECT_EQ(countEvents(succeeded) + countEvents(failed), 1u);

  setText(kRoot, u"ReplaceServerUUID", u"old1;new1;old2");
  runOnce();  // an odd number of parts
  EXPECT_EQ(getQueueServerUuid(u"q1"), u"old1");
  EXPECT_EQ(countEvents(failed), 1u);
  EXPECT_EQ(regGetString(HKEY_LOCAL_MACHINE, kRoot, u"ReplacedServerUUID"), u"old1;new1;old2");
}

TEST_F(ServiceProcess, ClientUniqueIdComesFromTheFirstListedKindThatGivesOne) {
  testsupport::SpoolerProcess spooler;
  provideSpoolFolder();
  const std::u16string cryptography = u"SOFTWARE\\Microsoft\\Cryptography";
  const std::u16string guid = u"4c4c4544-0042-3010-8052-b4c04f4e4d32";
  struct Case {
    const char16_t* list;
    const char16_t* machineGuid;  // empty: none to read
    const char16_t* chosen;
    size_t guidWarnings;
  };
  const Case cases[] = {
      {u"MGUID;CREATED", guid.c_str(), u"MachineGUID", 0},
      {u"", guid.c_str(), u"NONE", 0},
      {u"unknown;;MachineGUID", guid.c_str(), u"MachineGUID", 0},
      {u"MSID;MGUID", guid.c_str(), u"MachineSID", 0},
      // The stored GUID of an earlier start stands in for one not readable.
      {u"MGUID", u"", u"MachineGUID", 1},
      // A computer in no domain has no domain account.
      {u"CDASID;CREATED", guid.c_str(), u"CreatedUUID", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(wideToUtf8(c.list));
    setText(kRoot, u"ClientUniqueIdList", c.list);
    setText(cryptography, u"MachineGuid", c.machineGuid);
    const size_t warningsBefore = countEvents("Unable get MachineGUID");
    ForegroundRun run;
    ASSERT_TRUE(run.waitForOutput(kStartedBanner));
    EXPECT_EQ(run.stopWith(SIGINT), 0);
    EXPECT_EQ(regGetString(HKEY_LOCAL_MACHINE, kRoot, u"ClientUniqueId"), c.chosen);
    EXPECT_EQ(countEvents("Unable get MachineGUID") - warningsBefore, c.guidWarnings);
    // A kind after the one chosen is not read: no UUID is created for it.
    EXPECT_EQ(regGetString(HKEY_LOCAL_MACHINE, kRoot, u"CreatedUUID").empty(),
              std::u16string(c.chosen) != u"CreatedUUID");
  }
  EXPECT_EQ(regGetString(HKEY_LOCAL_MACHINE, kRoot, u"MachineGUID"), guid);
  EXPECT_EQ(regGetString(HKEY_LOCAL_MACHINE, kRoot, u"MachineSID").rfind(u"S-1-5-21-", 0), 0u);
  EXPECT_EQ(regGetString(HKEY_LOCAL_MACHINE, kRoot, u"ComputerDomainAccountSID"), u"");

  // Without a machine GUID ever read, the created UUID is made once and kept.
  setText(cryptography, u"MachineGuid", u"");
  regDeleteValue(HKEY_LOCAL_MACHINE, kRoot, u"MachineGUID");
  setText(kRoot, u"ClientUniqueIdList", u"MGUID;CREATED");
  std::u16string created;
  for (int start = 0; start < 2; ++start) {
    ForegroundRun run;
    ASSERT_TRUE(run.waitForOutput(kStartedBanner));
    EXPECT_EQ(run.stopWith(SIGINT), 0);
    EXPECT_EQ(regGetString(HKEY_LOCAL_MACHINE, kRoot, u"ClientUniqueId"), u"CreatedUUID");
    const std::u16string now = regGetString(HKEY_LOCAL_MACHINE, kRoot, u"CreatedUUID");
    EXPECT_EQ(now.size(), 36u);
    if (start == 1) {
      EXPECT_EQ(now, created);
    }
    created = now;
  }
}

}  // namespace
