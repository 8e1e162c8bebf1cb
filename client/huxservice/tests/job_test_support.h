// Jobs and files for the job record and job store tests, on the test's own
// machine root.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/huxservice/print_job.h"

namespace jobtest {

// A job with every stored field set to a value of its own.
inline std::shared_ptr<client::CPrintJob> makeStoredJob(int n) {
  // The tag repeats after 26 jobs: n = 0 and n = 26 both give "-a". Fields that add n in full,
  // such as the server job uuid, still tell those jobs apart.
  const std::u16string tag = u"-" + std::u16string(1, static_cast<char16_t>(u'a' + n % 26));
  std::u16string printerName = u"Office" + tag, document = u"Report" + tag, user = u"anna";
  DEVMODEW devMode{};
  devMode.dmPaperSize = 9;
  devMode.dmCopies = static_cast<short>(2 + n);
  devMode.dmColor = 2;
  devMode.dmDuplex = 3;
  PRINTER_INFO_2W printer{};
  // The printer and job structures hold bare pointers to the local strings and the DEVMODE, so
  // these must stay alive and unchanged until getJobInfoBlob has run.
  printer.pPrinterName = printerName.data();
  printer.pDevMode = &devMode;
  JOB_INFO_2W job{};
  job.pPrinterName = printerName.data();
  job.pUserName = user.data();
  job.pDocument = document.data();
  job.JobId = 40 + n;
  // 0x10005 is 65541, one page count that needs more than 16 bits: a store that narrowed it would
  // read back 5.
  job.TotalPages = 0x10005;
  job.Size = 12345;

  auto record = std::make_shared<client::CPrintJob>();
  record->getJobInfoBlob(printer, job);
  record->setDataFilePath(u"C:\\spool\\job" + tag + u".velmora.x");
  record->setQueueUuid(u"queue" + tag);
  record->setServerAddress(u"10.0.0.1");
  record->setPrinterAddress(u"10.0.0.2");
  record->setUserDomain(u"CORP");
  record->setLprQueueName("lp");
  record->setServerJobUuid("server-job-" + std::to_string(n));
  record->setJobText("a");
  record->setServerPort(7001);
  record->setPrinterPort(515);
  // Odd jobs carry the same id as JobId above, even ones -1: n = 1 gives 41 and n = 2 gives -1. A
  // run of jobs thus covers both a set and a negative id.
  record->setSpoolerJobId(n % 2 ? 40 + n : -1);
  record->setPrintedTime(1000 + n);
  // Zero except for multiples of three: n = 3 gives 2003, n = 4 gives 0.
  record->setFinishedTime(n % 3 ? 0 : 2000 + n);
  // Above 32 bits on purpose; cut to 32 bits, the size would shrink to n.
  record->setDataSize(0x100000000ull + n);
  record->setAgeClockStart(3000 + n);
  // Set to 0 although expectFreshlyRead wants 1, so that a 1 after reading must come from the
  // reading and not from the stored job.
  record->setExemptFromServerTimeout(0);
  record->setFollowPrintQueueUuid(n % 2 ? "fp-queue" : "");
  record->setResultCode(static_cast<uint8_t>(n % 7));
  record->setHandled(static_cast<uint8_t>(n % 2));
  // Not stored:
  record->setPrinting(1);
  // These fields get values other than 0 so that the zeros in expectFreshlyRead show that nothing
  // of them was carried over.
  record->setDeleting(1);
  record->setSessionId(5);
  record->startServerTimer(60);
  return record;
}

// The checks are EXPECTs, so one run reports each field that differs. The exemption from the
// server timeout is left out because it changes on reading, from the 0 of makeStoredJob to 1.
inline void expectSameStoredFields(const client::CPrintJob& a, const client::CPrintJob& b) {
  EXPECT_EQ(a.jobInfo().toBlob(), b.jobInfo().toBlob());
  EXPECT_EQ(a.dataFilePath(), b.dataFilePath());
  EXPECT_EQ(a.queueUuid(), b.queueUuid());
  EXPECT_EQ(a.serverAddress(), b.serverAddress());
  EXPECT_EQ(a.printerAddress(), b.printerAddress());
  EXPECT_EQ(a.userDomain(), b.userDomain());
  EXPECT_EQ(a.lprQueueName(), b.lprQueueName());
  EXPECT_EQ(a.serverJobUuid(), b.serverJobUuid());
  EXPECT_EQ(a.jobText(), b.jobText());
  EXPECT_EQ(a.serverPort(), b.serverPort());
  EXPECT_EQ(a.printerPort(), b.printerPort());
  EXPECT_EQ(a.spoolerJobId(), b.spoolerJobId());
  EXPECT_EQ(a.printedTime(), b.printedTime());
  EXPECT_EQ(a.finishedTime(), b.finishedTime());
  EXPECT_EQ(a.dataSize(), b.dataSize());
  EXPECT_EQ(a.createdFromRequest(), b.createdFromRequest());
  EXPECT_EQ(a.ageClockStart(), b.ageClockStart());
  EXPECT_EQ(a.followPrintQueueUuid(), b.followPrintQueueUuid());
  EXPECT_EQ(a.resultCode(), b.resultCode());
  EXPECT_EQ(a.handled(), b.handled());
}

// The fields that a record read back has at 0, and its exemption.
inline void expectFreshlyRead(const client::CPrintJob& job) {
  EXPECT_EQ(job.printing(), 0);
  EXPECT_EQ(job.deleting(), 0);
  EXPECT_EQ(job.sessionId(), 0u);
  EXPECT_EQ(job.serverTimerStart(), 0);
  EXPECT_EQ(job.printTimerStart(), 0);
  EXPECT_EQ(job.serverTimerOverride(), 0u);
  EXPECT_EQ(job.printTimeout(), 0u);
  // This must be false even when followPrintQueueUuid is set, as it is for odd n.
  EXPECT_FALSE(job.isFollowPrintQueue());
  EXPECT_EQ(job.exemptFromServerTimeout(), 1);
}

// Replaces a file that exists. The ASSERT leaves just this function, so after a failed open the
// calling test goes on with the failure recorded.
inline void writeFile(const std::u16string& path, const std::vector<uint8_t>& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  CloseHandle(file);
}

// A file that is missing or cannot be opened gives the same empty result as an empty file; use
// exists to tell them apart. The loop ends at the end of the file or at a failed read, and then
// returns what it has so far.
inline std::vector<uint8_t> readFile(const std::u16string& path) {
  std::vector<uint8_t> bytes;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  uint8_t buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.insert(bytes.end(), buffer, buffer + got);
  CloseHandle(file);
  return bytes;
}

// True for folders as well as files.
inline bool exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A fresh folder under C:\ for each test.
class FolderTest : public ::testing::Test {
 protected:
  // The suite and test names make the folder's name, such as C:\Suite-Test, so tests do not share
  // files. CreateDirectoryW fails on a folder that is already there, so a leftover from an earlier
  // run fails the setup instead of mixing old files in.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    folderUtf8_ = "C:\\" + name;
    folder_ = u"C:\\" + std::u16string(name.begin(), name.end());
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
  }
  // Builds the path only; the file is not created.
  std::u16string file(const std::u16string& name) const { return folder_ + u"\\" + name; }

  std::u16string folder_;
  std::string folderUtf8_;
};

}  // namespace jobtest
