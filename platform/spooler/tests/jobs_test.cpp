// Jobs spooled by client processes and despooled by the spooler process to
// the test monitors.
#include <errhandlingapi.h>
#include <gtest/gtest.h>
#include <platform/identity.h>
#include <platform/paths.h>
#include <pwd.h>
#include <unistd.h>
#include <winerror.h>
#include <winspool.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "spooler_fixture.h"
#include "support/child_process.h"
#include "support/temp_machine_root.h"

namespace {

using namespace spoolertest;

// A folder that does not exist counts as empty. Any file in it counts, not just spool files.
bool spoolFolderEmpty() {
  const auto folder = *platform::hostPath(u"C:\\Windows\\System32\\spool\\PRINTERS");
  return !std::filesystem::exists(folder) || std::filesystem::is_empty(folder);
}

using Jobs = SpoolerWithMonitors;

// Prints a 5000-byte document as each of two users, each through another mode of the child helper,
// and checks that the monitor saw that user's name and session.
TEST_F(Jobs, AJobFromAnotherProcessReachesTheMonitorAsItsSubmitter) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process of another user";
  // Printing once spooled, so that the monitor sees the whole job.
  ClosePrinter(addPrinter(u"Printer", u"TEST1:", PRINTER_ATTRIBUTE_QUEUED));
  // Each pair is the child's mode and the user it submits as.
  const std::vector<std::string> modes[] = {{"setuid", "daemon"}, {"act-as", "nobody"}};
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode[0]);
    const DWORD id = submitFromChild(mode[0], mode[1], u"Printer", 5000);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(testsupport::eventually([&] { return printed(id); }));
    // The session is worked out from the user's uid here, to be compared with the one the monitor
    // logged for the job.
    const auto session = platform::identityOfUser(uidOf(mode[1].c_str())).sessionId;
    EXPECT_TRUE(logHas("testmon2", "StartDocPort Printer " + std::to_string(id) + " level 1 doc Report as " + mode[1] +
                                       " " + std::to_string(session)));
    // The monitor's own calls into the spooler, from inside StartDocPort.
    EXPECT_TRUE(
        logHas("testmon2", "GetJob user " + mode[1] + " pages 3 status " + std::to_string(JOB_STATUS_PRINTING)));
    // Written in pieces of at most 1000 bytes, every byte in order.
    EXPECT_EQ(readFile(monitorFile("job-" + std::to_string(id) + ".data")), pattern(5000));
  }
  HANDLE printer = openPrinter(u"Printer");
  // The job leaves the queue some time after the monitor has finished with it, so this has to
  // wait.
  EXPECT_TRUE(testsupport::eventually([&] { return jobsOf(printer).empty(); }));
  // Checked without waiting: the spool file must be gone by the time the job has left the queue.
  EXPECT_TRUE(spoolFolderEmpty());
  EXPECT_TRUE(logHas("testmon2", "ClosePort TEST1:"));  // nothing left to print
  ClosePrinter(printer);
}

// The printer is added without PRINTER_ATTRIBUTE_QUEUED, so printing may start while the document
// is still open. Each page is awaited at the port before the next is written.
TEST_F(Jobs, AJobPrintsWhileItSpoolsWithItsPagesCountedLive) {
  HANDLE printer = addPrinter(u"Printer", u"TEST1:");
  std::u16string name = u"live";
  DOC_INFO_1W doc{name.data(), nullptr, nullptr};
  const DWORD id = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc));
  ASSERT_NE(id, 0u);
  const std::string data = pattern(3000);
  const std::string output = "job-" + std::to_string(id) + ".data";
  for (int page = 0; page < 3; ++page) {
    DWORD written = 0;
    ASSERT_TRUE(StartPagePrinter(printer));
    // Page 0 sends bytes 0 to 999 and page 2 sends 2000 to 2999, so the output must hold (page +
    // 1) * 1000 bytes after each page.
    ASSERT_TRUE(WritePrinter(printer, const_cast<char*>(data.data() + page * 1000), 1000, &written));
    ASSERT_TRUE(EndPagePrinter(printer));
    // The page reaches the port before the document ends.
    ASSERT_TRUE(testsupport::eventually([&] { return readFile(monitorFile(output)).size() == (page + 1) * 1000u; }));
    // Both bits are set because the document is still open while its first pages are already at
    // the port.
    EXPECT_EQ(statusOf(printer, id), static_cast<DWORD>(JOB_STATUS_SPOOLING | JOB_STATUS_PRINTING));
  }
  ASSERT_TRUE(EndDocPrinter(printer));
  ASSERT_TRUE(testsupport::eventually([&] { return printed(id); }));
  EXPECT_TRUE(logHas("testmon2", "EndDocPort job " + std::to_string(id) + " pages 3"));
  EXPECT_EQ(readFile(monitorFile(output)), data);
  ClosePrinter(printer);
}

// Pauses a job while it is still being spooled, lets a later job overtake it, then resumes it.
TEST_F(Jobs, PauseHoldsAJobUntilResumeWhileTheNextOnePrints) {
  HANDLE printer = addPrinter(u"Printer", u"TEST1:", PRINTER_ATTRIBUTE_QUEUED);
  ASSERT_NE(printer, nullptr);
  std::u16string name = u"held";
  DOC_INFO_1W doc{name.data(), nullptr, nullptr};
  const DWORD held = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc));
  ASSERT_NE(held, 0u);
  // On a queued printer an open document is not printed yet, so JOB_STATUS_PRINTING must be
  // absent.
  EXPECT_EQ(statusOf(printer, held), static_cast<DWORD>(JOB_STATUS_SPOOLING));
  ASSERT_TRUE(SetJobW(printer, held, 0, nullptr, JOB_CONTROL_PAUSE));
  std::string data = pattern(300);
  DWORD written = 0;
  ASSERT_TRUE(WritePrinter(printer, data.data(), 300, &written));
  ASSERT_TRUE(EndDocPrinter(printer));
  // Ending the document clears the spooling bit and leaves the pause, which alone holds the job
  // now.
  EXPECT_EQ(statusOf(printer, held), static_cast<DWORD>(JOB_STATUS_PAUSED));

  // The next job goes through the same printer and port, which shows that the pause holds one job
  // and not the queue.
  const DWORD next = printDocument(printer, u"next", pattern(10));
  ASSERT_TRUE(testsupport::eventually([&] { return printed(next); }));
  EXPECT_FALSE(logHas("testmon2", "EndDocPort " + std::to_string(held)));
  EXPECT_TRUE(hasJob(printer, held));

  ASSERT_TRUE(SetJobW(printer, held, 0, nullptr, JOB_CONTROL_RESUME));
  // Both conditions are needed: the monitor's end of the document comes before the job's removal.
  ASSERT_TRUE(testsupport::eventually([&] { return printed(held) && !hasJob(printer, held); }));
  EXPECT_EQ(readFile(monitorFile("job-" + std::to_string(held) + ".data")), data);
  ClosePrinter(printer);
}

TEST_F(Jobs, APausedPrinterHoldsItsJobsUntilItIsResumed) {
  HANDLE printer = addPrinter(u"Printer", u"TEST1:");
  // At level 0 without a buffer, SetPrinterW carries out the control command alone.
  ASSERT_TRUE(SetPrinterW(printer, 0, nullptr, PRINTER_CONTROL_PAUSE));
  const DWORD held = printDocument(printer, u"held by the printer", pattern(100));
  // Another printer's job goes through meanwhile; the held one does not.
  HANDLE other = addPrinter(u"Other", u"TEST2:");
  // This job also serves as the clock: once it has printed, the spooler has been at work while the
  // held job stayed where it was.
  const DWORD next = printDocument(other, u"not held", pattern(10));
  ASSERT_TRUE(testsupport::eventually([&] { return printed(next); }));
  EXPECT_FALSE(printed(held));
  EXPECT_TRUE(hasJob(printer, held));
  ClosePrinter(other);
  ASSERT_TRUE(SetPrinterW(printer, 0, nullptr, PRINTER_CONTROL_RESUME));
  ASSERT_TRUE(testsupport::eventually([&] { return printed(held) && !hasJob(printer, held); }));
  ClosePrinter(printer);
}

// Leaves a paused job behind, restarts the spooler, and checks that its spool file is removed
// while the next job still gets a higher id.
TEST_F(Jobs, JobIdsGoOnAfterARestartAndItsSpoolFilesGo) {
  HANDLE printer = addPrinter(u"Printer", u"TEST1:");
  std::u16string name = u"held over";
  DOC_INFO_1W doc{name.data(), nullptr, nullptr};
  const DWORD before = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc));
  // The pause keeps the job, and so its spool file, from being printed away before the restart.
  ASSERT_TRUE(SetJobW(printer, before, 0, nullptr, JOB_CONTROL_PAUSE));
  ASSERT_TRUE(EndDocPrinter(printer));
  ClosePrinter(printer);
  const auto folder = *platform::hostPath(u"C:\\Windows\\System32\\spool\\PRINTERS");
  char spoolFile[16];
  // The id is padded to five digits, so job 7 is 00007.SPL. The longest id has ten digits, which
  // with the extension and terminator makes 15 bytes and fits.
  std::snprintf(spoolFile, sizeof spoolFile, "%05u.SPL", before);
  ASSERT_TRUE(std::filesystem::exists(folder / spoolFile));
  // Other users cannot read a held document.
  EXPECT_EQ(std::filesystem::status(folder / spoolFile).permissions() &
                (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
  // The temporary stream creates an empty file and closes it at once.
  std::ofstream(folder / "Other.TMP");
  restartSpooler();
  EXPECT_FALSE(std::filesystem::exists(folder / spoolFile));
  EXPECT_TRUE(std::filesystem::exists(folder / "Other.TMP"));  // a monitor's own files stay
  printer = openPrinter(u"Printer");
  // The earlier job's file is gone by now, so its number must not be taken as free again.
  EXPECT_GT(printDocument(printer, u"after", pattern(10)), before);
  ClosePrinter(printer);
}

TEST_F(Jobs, AFailedStartDocPortKeepsTheJobAndRetriesIt) {
  HANDLE printer = addPrinter(u"Printer", u"OLD1:");  // the legacy monitor's port
  // The marker file makes the test monitor's StartDocPort fail for as long as it exists. It is
  // created before the document is printed, so the first attempt already meets it.
  std::ofstream(monitorFile("fail-startdoc"));
  const DWORD id = printDocument(printer, u"retried", pattern(2000));
  ASSERT_TRUE(testsupport::eventually([] { return logHas("testmonex", "StartDocPort fails"); }));
  // The status must be the error bit alone; the job stays in the queue between attempts.
  EXPECT_TRUE(testsupport::eventually([&] { return statusOf(printer, id) == JOB_STATUS_ERROR; }));
  std::filesystem::remove(monitorFile("fail-startdoc"));
  // With the marker gone, a later attempt succeeds without any call from the client.
  ASSERT_TRUE(testsupport::eventually([&] { return printed(id, "testmonex") && !hasJob(printer, id); }));
  EXPECT_EQ(readFile(monitorFile("job-" + std::to_string(id) + ".data")), pattern(2000));
  ClosePrinter(printer);
}

// The marker file makes the port take no bytes. The pass must still end, leave the job in error,
// and be repeated until the data gets through.
TEST_F(Jobs, APortThatTakesNothingEndsThePassWithAnErrorAndTheJobIsRetried) {
  HANDLE printer = addPrinter(u"Printer", u"TEST1:");
  std::ofstream(monitorFile("stall-write"));
  const DWORD id = printDocument(printer, u"stalled", pattern(3000));
  ASSERT_TRUE(testsupport::eventually([&] { return printed(id); }));  // the pass ends instead of spinning
  EXPECT_TRUE(testsupport::eventually([&] { return statusOf(printer, id) == JOB_STATUS_ERROR; }));
  std::filesystem::remove(monitorFile("stall-write"));
  // The job leaves the queue after a pass that succeeds, so its absence marks the retry as done.
  ASSERT_TRUE(testsupport::eventually([&] { return !hasJob(printer, id); }));
  // Exactly one copy of the 3000 bytes is expected, so the retry starts again from the first byte.
  EXPECT_EQ(readFile(monitorFile("job-" + std::to_string(id) + ".data")), pattern(3000));
  ClosePrinter(printer);
}

// Deletes a job while the monitor holds its first write, so the delete surely falls in the middle
// of printing.
TEST_F(Jobs, AJobDeletedWhilePrintingStopsAfterTheCurrentWrite) {
  // The queued attribute has all 5000 bytes spooled before printing starts, so data is left to
  // send when the delete comes.
  HANDLE printer = addPrinter(u"Printer", u"TEST2:", PRINTER_ATTRIBUTE_QUEUED);
  std::ofstream(monitorFile("hold-write"));
  const DWORD id = printDocument(printer, u"deleted", pattern(5000));
  ASSERT_TRUE(testsupport::eventually([] { return logHas("testmon2", "WritePort held"); }));
  EXPECT_EQ(statusOf(printer, id), static_cast<DWORD>(JOB_STATUS_PRINTING));
  ASSERT_TRUE(SetJobW(printer, id, 0, nullptr, JOB_CONTROL_DELETE));
  // The delete succeeds at once but just marks the job, since the held write is still using it.
  EXPECT_EQ(statusOf(printer, id), static_cast<DWORD>(JOB_STATUS_PRINTING | JOB_STATUS_DELETING));
  std::filesystem::remove(monitorFile("hold-write"));
  ASSERT_TRUE(testsupport::eventually([&] { return printed(id) && !hasJob(printer, id); }));
  // One write carries at most 1000 bytes. The held one completes and no second one follows, so
  // 1000 of the 5000 arrive.
  EXPECT_EQ(readFile(monitorFile("job-" + std::to_string(id) + ".data")), pattern(1000));
  EXPECT_TRUE(spoolFolderEmpty());
  ClosePrinter(printer);
}

// Shows two reasons for a printed job to stay in the queue: the printer's keep attribute and a
// pause that comes from the monitor.
TEST_F(Jobs, APrintedJobStaysWhenThePrinterKeepsJobsOrTheMonitorPausedIt) {
  HANDLE keeping = addPrinter(u"Keeping", u"TEST1:", PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS);
  HANDLE plain = addPrinter(u"Plain", u"TEST2:");
  const DWORD kept = printDocument(keeping, u"kept", pattern(10));
  // This test sends no pause for the job itself, and the printer has no keep attribute, so the
  // paused status awaited below is the monitor's doing.
  const DWORD paused = printDocument(plain, u"pause at end", pattern(10));
  ASSERT_TRUE(testsupport::eventually([&] { return printed(kept) && printed(paused); }));
  EXPECT_TRUE(testsupport::eventually([&] { return statusOf(keeping, kept) == JOB_STATUS_PRINTED; }));
  EXPECT_TRUE(testsupport::eventually([&] { return statusOf(plain, paused) == JOB_STATUS_PAUSED; }));
  // A kept job prints again when restarted.
  ASSERT_TRUE(SetJobW(keeping, kept, 0, nullptr, JOB_CONTROL_RESTART));
  // The first printing logged the line once, so a count of two proves a second complete pass.
  EXPECT_TRUE(testsupport::eventually([&] {
    const auto log = monitorLog("testmon2");
    return std::count(log.begin(), log.end(), "EndDocPort " + std::to_string(kept)) == 2;
  }));
  ClosePrinter(keeping);
  ClosePrinter(plain);
}

// Spools a document and dies before it ends.
TEST_CHILD_ROLE(abandoner) {
  HANDLE printer = openPrinter(u"Printer");
  std::u16string name = u"abandoned";
  DOC_INFO_1W doc{name.data(), nullptr, nullptr};
  // The exit codes tell the parent which step failed; 0 is returned at the end, after the document
  // was started and written.
  if (!printer || !StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc))) return 1;
  DWORD written = 0;
  std::string data = "half a document";
  if (!WritePrinter(printer, data.data(), static_cast<DWORD>(data.size()), &written)) return 2;
  // _exit skips destructors and exit handlers, and neither EndDocPrinter nor ClosePrinter is
  // called, so the spooler has to notice the death by itself.
  _exit(0);
}

// Covers three ways for a document to end without EndDocPrinter: its process dies and the job is
// dropped, its handle is closed and the job prints, or it is aborted and the job is dropped.
TEST_F(Jobs, ADocumentEndsWithItsHandleAndDiesWithItsProcess) {
  HANDLE printer = addPrinter(u"Printer", u"TEST1:");
  // The child's exit code 0 shows that the document was open and partly written when it died.
  ASSERT_EQ(testsupport::runChild("abandoner"), 0);
  EXPECT_TRUE(testsupport::eventually([&] { return jobsOf(printer).empty(); }));

  HANDLE closing = openPrinter(u"Printer");
  std::u16string name = u"closed";
  DOC_INFO_1W doc{name.data(), nullptr, nullptr};
  const DWORD closed = StartDocPrinterW(closing, 1, reinterpret_cast<LPBYTE>(&doc));
  std::string data = "all of it";
  DWORD written = 0;
  ASSERT_TRUE(WritePrinter(closing, data.data(), static_cast<DWORD>(data.size()), &written));
  ASSERT_TRUE(ClosePrinter(closing));  // ends the document, which prints
  ASSERT_TRUE(testsupport::eventually([&] { return printed(closed); }));
  EXPECT_EQ(readFile(monitorFile("job-" + std::to_string(closed) + ".data")), data);

  // The same DOC_INFO_1W is used again, this time on the handle that stayed open throughout.
  const DWORD aborted = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc));
  ASSERT_TRUE(AbortPrinter(printer));
  EXPECT_TRUE(testsupport::eventually([&] { return !hasJob(printer, aborted); }));
  EXPECT_TRUE(testsupport::eventually([&] { return spoolFolderEmpty(); }));
  ClosePrinter(printer);
}

// Queues one job with the printer's DEVMODE and one with the handle's own, then reads them through
// GetJobW, GetJobA and EnumJobsW. The copy counts, 2 and 5, tell the two DEVMODEs apart.
TEST_F(Jobs, JobsReadAtEachLevelWideAndNarrowWithTheirDevMode) {
  DEVMODEW printerMode{};
  // 16 bytes are the seven characters and the terminator, two bytes each.
  std::memcpy(printerMode.dmDeviceName, u"Printer", 16);
  printerMode.dmSize = sizeof(DEVMODEW);
  printerMode.dmCopies = 2;
  HANDLE printer = addPrinter(u"Printer", u"TEST1:", 0, &printerMode);
  std::ofstream(monitorFile("hold-write"));  // keep the jobs in the queue while they are read

  // A handle opened with a DEVMODE gives its jobs that one, with the
  // driver's private part.
  struct {
    DEVMODEW mode;
    // The private bytes must follow the public part directly, where dmDriverExtra says they are; a
    // char array needs no padding before it.
    char extra[4];
  } own{};
  std::memcpy(own.mode.dmDeviceName, u"Printer", 16);
  std::memcpy(own.mode.dmFormName, u"A4", 6);
  own.mode.dmSize = sizeof(DEVMODEW);
  own.mode.dmDriverExtra = 4;
  own.mode.dmCopies = 5;
  std::memcpy(own.extra, "PRIV", 4);
  // The data type is null, so the handle brings just its DEVMODE and the access it asks for.
  PRINTER_DEFAULTSW defaults{nullptr, &own.mode, PRINTER_ACCESS_USE};
  HANDLE withMode = openPrinter(u"Printer", &defaults);
  const DWORD first = printDocument(printer, u"default mode", pattern(10), 2);
  const DWORD second = printDocument(withMode, u"own mode", pattern(10));
  ASSERT_TRUE(first && second);

  for (DWORD level : {1u, 2u}) {
    DWORD needed = 0;
    SetLastError(0);
    EXPECT_FALSE(GetJobW(printer, second, level, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> buffer(needed);
    DWORD again = 0;
    // One byte less than needed must fail and report the same size again.
    EXPECT_FALSE(GetJobW(printer, second, level, buffer.data(), needed - 1, &again));
    EXPECT_EQ(again, needed);
    ASSERT_TRUE(GetJobW(printer, second, level, buffer.data(), needed, &again));
  }
  // Returns the whole buffer because the strings and the DEVMODE that JOB_INFO_2W points to lie
  // inside it. The caller must keep it for as long as it reads them.
  auto jobW = [&](DWORD id) {
    DWORD needed = 0;
    GetJobW(printer, id, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    EXPECT_TRUE(GetJobW(printer, id, 2, buffer.data(), needed, &needed));
    return buffer;
  };
  const auto firstJob = jobW(first);
  const auto* one = reinterpret_cast<const JOB_INFO_2W*>(firstJob.data());
  EXPECT_EQ(std::u16string(one->pDocument), u"default mode");
  EXPECT_EQ(one->TotalPages, 2u);
  EXPECT_EQ(one->Size, 10u);
  // Positions count from 1 in queue order, so the second job below is at 2.
  EXPECT_EQ(one->Position, 1u);
  EXPECT_EQ(std::u16string(one->pDatatype), u"RAW");
  EXPECT_EQ(std::u16string(one->pDriverName), u"Generic / Text Only");
  EXPECT_EQ(std::u16string(one->pMachineName).substr(0, 2), u"\\\\");
  ASSERT_NE(one->pDevMode, nullptr);
  // The first job came through a handle without a DEVMODE, so it has the printer's 2 copies.
  EXPECT_EQ(one->pDevMode->dmCopies, 2);

  DWORD needed = 0;
  GetJobA(printer, second, 2, nullptr, 0, &needed);
  std::vector<BYTE> narrow(needed);
  ASSERT_TRUE(GetJobA(printer, second, 2, narrow.data(), needed, &needed));
  const auto* two = reinterpret_cast<const JOB_INFO_2A*>(narrow.data());
  EXPECT_STREQ(two->pDocument, "own mode");
  EXPECT_EQ(two->Position, 2u);
  ASSERT_NE(two->pDevMode, nullptr);
  // The narrow DEVMODE is smaller: its two 32-character names take one byte a character instead of
  // two, which saves 64 bytes.
  EXPECT_EQ(two->pDevMode->dmSize, sizeof(DEVMODEA));
  EXPECT_STREQ(reinterpret_cast<const char*>(two->pDevMode->dmDeviceName), "Printer");
  EXPECT_STREQ(reinterpret_cast<const char*>(two->pDevMode->dmFormName), "A4");
  EXPECT_EQ(two->pDevMode->dmCopies, 5);
  ASSERT_EQ(two->pDevMode->dmDriverExtra, 4);
  // The private part moves with the smaller public part but keeps its bytes, so it is looked for
  // behind a DEVMODEA.
  EXPECT_EQ(std::memcmp(reinterpret_cast<const BYTE*>(two->pDevMode) + sizeof(DEVMODEA), "PRIV", 4), 0);

  // EnumJobsW from a first job for a count.
  DWORD returned = 0;
  // The first job is counted from 0, so 1 skips the first one. Five are asked for but one is left,
  // which must be returned without an error.
  EnumJobsW(printer, 1, 5, 1, nullptr, 0, &needed, &returned);
  std::vector<BYTE> listed(needed);
  ASSERT_TRUE(EnumJobsW(printer, 1, 5, 1, listed.data(), needed, &needed, &returned));
  ASSERT_EQ(returned, 1u);
  EXPECT_EQ(reinterpret_cast<const JOB_INFO_1W*>(listed.data())->JobId, second);
  // Lets the held write finish so that the jobs can print.
  std::filesystem::remove(monitorFile("hold-write"));
  ClosePrinter(withMode);
  ClosePrinter(printer);
}

// SetJobW on another user's job; the job id comes as the argument.
TEST_CHILD_ROLE(otherUsersJob) {
  // The group is changed first, because the process loses the right to do so once it has given up
  // root.
  if (setgid(65534) != 0 || setuid(65534) != 0) return 100;
  HANDLE printer = openPrinter(u"Printer");
  if (!printer) return 1;
  // The error is read after SetJobW has returned false; a delete that succeeds and a wrong error
  // both end in 2.
  if (SetJobW(printer, std::stoul(args.at(0)), 0, nullptr, JOB_CONTROL_DELETE) || GetLastError() != ERROR_ACCESS_DENIED)
    return 2;
  return 0;
}

// Runs a table of calls that must each return false with a given error, then tries a bad control
// and another user's delete on a job that does exist.
TEST_F(Jobs, BadJobCallsFailWithTheirErrors) {
  HANDLE printer = addPrinter(u"Printer", u"TEST1:");
  std::u16string name = u"doc";
  DOC_INFO_1W doc{name.data(), nullptr, nullptr};
  DWORD written = 0, needed = 0;
  char byte = 'x';
  // The order of the cases matters: the first ones need a handle without a document, and the last
  // one leaves a document open. The calls capture by reference, so they share the printer handle
  // and the buffers above.
  struct Case {
    const char* what;
    std::function<BOOL()> call;
    DWORD error;
  } cases[] = {
      {"write without a document", [&] { return WritePrinter(printer, &byte, 1, &written); }, ERROR_SPL_NO_STARTDOC},
      {"end without a document", [&] { return EndDocPrinter(printer); }, ERROR_SPL_NO_STARTDOC},
      {"page without a document", [&] { return StartPagePrinter(printer); }, ERROR_SPL_NO_STARTDOC},
      {"document at level 2", [&] { return StartDocPrinterW(printer, 2, reinterpret_cast<LPBYTE>(&doc)) != 0; },
       ERROR_INVALID_LEVEL},
      {"unknown job", [&] { return GetJobW(printer, 999, 2, nullptr, 0, &needed); }, ERROR_INVALID_PARAMETER},
      {"job level 3", [&] { return GetJobW(printer, 1, 3, nullptr, 0, &needed); }, ERROR_INVALID_LEVEL},
      {"control of an unknown job", [&] { return SetJobW(printer, 999, 0, nullptr, JOB_CONTROL_PAUSE); },
       ERROR_INVALID_PARAMETER},
      {"job fields at level 1", [&] { return SetJobW(printer, 1, 1, nullptr, 0); }, ERROR_INVALID_LEVEL},
      {"a document on a job handle's printer twice",
       [&] {
         // The first start is meant to succeed and its id is not needed here; the second is the
         // call under test.
         StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc));
         return StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc)) != 0;
       },
       ERROR_INVALID_PRINTER_STATE},
  };
  for (const auto& c : cases) {
    // Clears the error so that one left by an earlier case cannot pass for this one's.
    SetLastError(0);
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  // This is the document the last case left open; at() throws if there is no job.
  const DWORD open = jobsOf(printer).at(0).id;
  SetLastError(0);
  // The job exists here, so the error can come from the unknown control code alone.
  EXPECT_FALSE(SetJobW(printer, open, 0, nullptr, 99));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Only root can start the child that changes to another user, so this part is left out
  // otherwise.
  if (geteuid() == 0) {
    // The other user needs search permission on the machine root to reach what lies below it.
    std::filesystem::permissions(testsupport::machineRootPath(),
                                 std::filesystem::perms::others_exec | std::filesystem::perms::group_exec,
                                 std::filesystem::perm_options::add);
    EXPECT_EQ(testsupport::runChild("otherUsersJob", {std::to_string(open)}), 0);
  }
  // Neither the unknown control nor the refused delete may have removed the job.
  EXPECT_TRUE(hasJob(printer, open));
  ClosePrinter(printer);
}

}  // namespace
