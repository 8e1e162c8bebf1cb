/*
 * Checks CPrintJob away from the spooler: its stored byte form, its clocks and time-outs, and the
 * moves of its data file. The record tests serialize a filled job, then read the bytes back,
 * measure them or damage one spot to see the reader refuse them. The time-out test writes a queue
 * key to the registry first, because the answer depends on the queue's settings as well as on the
 * job. The file tests work on real files in the fixture's folder and compare the path the job
 * holds with what is on disk.
 */
#include "client/huxservice/print_job.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/config_keys.h"
#include "common/file_helpers.h"
#include "common/registry_helpers.h"
#include "job_test_support.h"

namespace {

using client::CPrintJob;
using jobtest::makeStoredJob;

// Copies the four bytes out, so the offset need not be aligned. The value is read in the machine's
// own byte order and the offset is not checked: the caller must know that four bytes follow it.
uint32_t u32At(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t value;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

TEST(PrintJobRecord, ReadBackKeepsEveryStoredFieldAndIsExempt) {
  const auto job = makeStoredJob(3);
  CPrintJob read;
  const std::vector<uint8_t> form = job->serialize();
  ASSERT_TRUE(read.deserialize(form.data(), static_cast<DWORD>(form.size())));
  jobtest::expectSameStoredFields(*job, read);
  jobtest::expectFreshlyRead(read);
  EXPECT_EQ(read.copies(), 5);
  EXPECT_EQ(read.paperSize(), 9);
  EXPECT_EQ(read.color(), 2);
  EXPECT_EQ(read.duplex(), 3);
  EXPECT_EQ(read.totalPages(), 5);  // the low 16 bits
  EXPECT_EQ(read.spoolerSize(), 12345u);
  EXPECT_EQ(read.document(), u"Report-d");
  EXPECT_EQ(read.notifyName(), u"");  // a null text reads as empty
}

TEST(PrintJobRecord, LayoutLeadsWithFormatAndBlobAndHasTheStatedSize) {
  const auto job = makeStoredJob(1);
  const std::vector<uint8_t> form = job->serialize();
  const std::vector<uint8_t> blob = job->jobInfo().toBlob();
  // Stops the test before the header reads and the blob comparison below could run past the end of
  // a short record.
  ASSERT_GT(form.size(), 8 + blob.size());
  EXPECT_EQ(u32At(form, 0), 8u);
  EXPECT_EQ(u32At(form, 4), blob.size());
  EXPECT_TRUE(std::equal(blob.begin(), blob.end(), form.begin() + 8));
  // A wide text costs a 4-byte length, two bytes a unit and one closing unit; a narrow one has
  // one-byte units. "lp" would take 4 + 4 + 2 = 10 bytes wide and 4 + 2 + 1 = 7 narrow.
  auto wide = [](const std::u16string& s) { return 4 + 2 * s.size() + 2; };
  auto narrow = [](const std::string& s) { return 4 + s.size() + 1; };
  // The terms that are plain numbers after the blob are the fixed-size fields, 44 bytes in all. A
  // field added to the stored form changes this sum, and records already stored no longer match
  // the layout.
  const size_t expected = 8 + blob.size() + wide(job->dataFilePath()) + wide(job->queueUuid()) +
                          wide(job->serverAddress()) + wide(job->printerAddress()) + wide(job->userDomain()) +
                          narrow(job->lprQueueName()) + narrow(job->serverJobUuid()) + narrow(job->jobText()) + 2 +
                          2 + 4 + 8 + 8 + 8 + 1 + 8 + 1 + narrow(job->followPrintQueueUuid()) + 1 + 1;
  EXPECT_EQ(form.size(), expected);
  // The last two bytes are the outcome and the handled flag.
  EXPECT_EQ(form[form.size() - 2], job->resultCode());
  EXPECT_EQ(form[form.size() - 1], job->handled());
}

TEST(PrintJobRecord, SerializeIntoAShortBufferWritesNothing) {
  const auto job = makeStoredJob(2);
  // Asking with no buffer fails but still reports the size needed, which the rest of the test
  // relies on.
  DWORD size = 0;
  EXPECT_FALSE(job->serialize(nullptr, 0, &size));
  // The fill value shows up partial writes: with a buffer one byte short, all of the bytes must
  // still be 0xEE afterwards.
  std::vector<BYTE> buffer(size, 0xEE);
  DWORD reported = 0;
  EXPECT_FALSE(job->serialize(buffer.data(), size - 1, &reported));
  EXPECT_EQ(reported, size);
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xEE), static_cast<long>(size));
  EXPECT_TRUE(job->serialize(buffer.data(), size, &reported));
  EXPECT_EQ(buffer, job->serialize());
}

TEST(PrintJobRecord, MalformedRecordsAreRefused) {
  const std::vector<uint8_t> good = makeStoredJob(4)->serialize();
  // Skips the format and blob length, 8 bytes, and the blob itself, which lands on the length
  // field of the first wide text.
  const size_t firstText = 8 + u32At(good, 4);
  struct Case {
    const char* name;
    std::vector<uint8_t> record;
  };
  std::vector<Case> cases;
  // Each case starts from a fresh copy of the good record, so a refusal comes from that one change
  // alone.
  auto with = [&](const char* name, auto change) {
    std::vector<uint8_t> bytes = good;
    change(bytes);
    cases.push_back({name, bytes});
  };
  with("format 7", [](auto& b) { b[0] = 7; });
  // Makes the length at least 0xFFFFFF, or 16,777,215 bytes, far more than the record holds.
  with("blob size past the end", [](auto& b) { b[4] = 0xFF, b[5] = 0xFF, b[6] = 0xFF; });
  with("blob size inside its first text", [](auto& b) { b[4] = 6, b[5] = b[6] = b[7] = 0; });
  // The length counts bytes, and UTF-16 units take two each, so an odd count cannot be a whole
  // text.
  with("odd wide text length", [&](auto& b) { b[firstText] |= 1; });
  with("cut before the last byte", [](auto& b) { b.pop_back(); });
  with("cut inside the blob", [](auto& b) { b.resize(20); });
  with("empty", [](auto& b) { b.clear(); });
  for (const Case& c : cases) {
    CPrintJob job;
    // A value set beforehand shows that a refused record leaves the job's own field in place.
    job.setServerJobUuid("kept");
    EXPECT_FALSE(job.deserialize(c.record.data(), static_cast<DWORD>(c.record.size()))) << c.name;
    EXPECT_EQ(job.serverJobUuid(), "kept") << c.name;
  }
}

TEST(PrintJobRecord, JobFromARequest) {
  CPrintJob job(u"anna", u"Test page", "server.corp", 7001, 1);
  EXPECT_EQ(job.userName(), u"anna");
  EXPECT_EQ(job.document(), u"Test page");
  EXPECT_EQ(job.printerName(), u"");
  EXPECT_EQ(job.serverAddress(), u"server.corp");
  EXPECT_EQ(job.serverPort(), 7001);
  EXPECT_EQ(job.exemptFromServerTimeout(), 1);
  EXPECT_EQ(job.createdFromRequest(), 1);
  EXPECT_EQ(job.spoolerJobId(), -1);
  EXPECT_FALSE(job.hasSpoolerJob());
  // One second of leeway, as the clock may tick between the constructor and this reading.
  EXPECT_NEAR(static_cast<double>(job.ageClockStart()), static_cast<double>(currentTime()), 1);
  EXPECT_EQ(job.copies(), 0);  // no DEVMODE
  CPrintJob empty;
  EXPECT_EQ(empty.createdFromRequest(), 0);
  EXPECT_EQ(empty.userName(), u"");
}

// The rules apply in order. An exempt job never expires. A running server timer with a nonzero
// wait, the override before the caller's seconds, decides alone. Otherwise a follow-print queue
// never expires, and for other queues the print timer decides if its time-out is not 0.
TEST(PrintJobRecord, ServerContactTimeout) {
  // A queue that follows the user, as the configuration store records it.
  const std::u16string queueKey = std::u16string(config_keys::kQueues) + u"\\fp";
  HKEY key = nullptr;
  ASSERT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, queueKey, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_TRUE(regSetDword(HKEY_LOCAL_MACHINE, queueKey, u"followPrint", 1));

  // Start times are set back from this one reading: an age of 31 against an override of 30 has
  // expired, 29 has not.
  const int64_t now = currentTime();
  struct Case {
    const char* name;
    uint8_t exempt;
    const char16_t* queue;
    int64_t serverTimerAge;  // 0: not set
    uint32_t override;
    int64_t printTimerAge;   // 0: not set
    uint32_t printTimeout;
    uint32_t callerSeconds;
    bool expired;
  };
  const Case cases[] = {
      {"exempt never expires", 1, u"q", 5000, 0, 5000, 10, 60, false},
      {"override 30 beats the caller's 3600", 0, u"q", 31, 30, 0, 0, 3600, true},
      {"override 30 not yet reached", 0, u"q", 29, 30, 0, 0, 3600, false},
      {"caller's seconds without override", 0, u"q", 61, 0, 0, 0, 60, true},
      {"server timer answer is final", 0, u"q", 10, 0, 5000, 10, 60, false},
      {"follow-print queue without server timer", 0, u"fp", 0, 0, 5000, 10, 60, false},
      {"print timer past its time-out", 0, u"q", 0, 0, 11, 10, 60, true},
      {"print timer within its time-out", 0, u"q", 0, 0, 9, 10, 60, false},
      {"print time-out 0 is off", 0, u"q", 0, 0, 5000, 0, 60, false},
      {"caller's 0 falls to the print timer", 0, u"q", 5000, 0, 11, 10, 0, true},
  };
  for (const Case& c : cases) {
    CPrintJob job;
    job.setQueueUuid(c.queue);
    job.setExemptFromServerTimeout(c.exempt);
    // The time-outs go in first and the start times after them, so that the ages from the table
    // replace any start these calls record.
    job.startServerTimer(c.printTimeout);
    if (c.override) job.restartServerTimer(c.override);
    job.setServerTimerStart(c.serverTimerAge ? now - c.serverTimerAge : 0);
    job.setPrintTimerStart(c.printTimerAge ? now - c.printTimerAge : 0);
    EXPECT_EQ(job.isServerTimeoutExpired(c.callerSeconds), c.expired) << c.name;
  }
  CPrintJob job;
  job.setQueueUuid(u"fp");
  EXPECT_TRUE(job.isFollowPrintQueue());
  job.setQueueUuid(u"q");
  EXPECT_FALSE(job.isFollowPrintQueue());
}

// A clock 100 seconds old passes a limit of 200 and is left running, which is why the limit of 50
// then finds it too old.
TEST(PrintJobRecord, AgeClockRestartsWhenOld) {
  CPrintJob job;
  job.setAgeClockStart(currentTime() - 100);
  EXPECT_FALSE(job.checkAge(200));
  EXPECT_TRUE(job.checkAge(50));
  EXPECT_FALSE(job.checkAge(50));  // restarted
}

// The two marks differ: one finishes the job and leaves it unhandled, the other sets handled
// without finishing it.
TEST(PrintJobRecord, MarksSetTheirTimes) {
  CPrintJob job;
  job.markPrintedAndFinished();
  EXPECT_NE(job.printedTime(), 0);
  EXPECT_TRUE(job.isFinished());
  EXPECT_EQ(job.handled(), 0);
  CPrintJob other;
  other.markPrinted();
  EXPECT_EQ(other.handled(), 1);
  EXPECT_FALSE(other.isFinished());
}

class JobFiles : public jobtest::FolderTest {};

TEST_F(JobFiles, ArrivalsGetFreshNamesAndAFailedMoveKeepsNothing) {
  jobtest::writeFile(file(u"in1.spl"), {1, 2, 3});
  jobtest::writeFile(file(u"in2.spl"), {4});
  CPrintJob a, b;
  ASSERT_TRUE(a.jobRenameSpooledFileWhenRecieved(folder_, file(u"in1.spl")));
  ASSERT_TRUE(b.jobRenameSpooledFileWhenRecieved(folder_, file(u"in2.spl")));
  EXPECT_NE(a.dataFilePath(), b.dataFilePath());
  EXPECT_EQ(a.dataFilePath().substr(0, folder_.size() + 1), folder_ + u"\\");
  // A backslash, a 36-character name and the 10 characters of ".velmora.2".
  EXPECT_EQ(a.dataFilePath().size(), folder_.size() + 1 + 36 + 10);
  EXPECT_TRUE(a.dataFilePath().ends_with(u".velmora.2"));
  EXPECT_EQ(jobtest::readFile(a.dataFilePath()), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FALSE(jobtest::exists(file(u"in1.spl")));

  CPrintJob missing;
  missing.setDataFilePath(u"before");
  EXPECT_FALSE(missing.jobRenameSpooledFileWhenRecieved(folder_, file(u"gone.spl")));
  EXPECT_EQ(missing.dataFilePath(), u"before");
}

// The uuid becomes a file name in the folder, so separators, a colon, ".." and an empty text are
// refused. The last case has a plain uuid and fails only because there is no file to move.
TEST_F(JobFiles, HeldNameNeedsAPlainServerJobUuidAndAMovedFile) {
  struct Case {
    const char* uuid;
    bool fileThere;
    bool renamed;
  };
  const Case cases[] = {
      {"6f1c0e2a-server-job", true, true}, {"..\\..\\elsewhere", true, false}, {"a/b", true, false},
      {"", true, false},                   {"..", true, false},                {"c:x", true, false},
      {"missing-file", false, false},
  };
  for (const Case& c : cases) {
    const std::u16string data = file(u"received.velmora.2");
    if (c.fileThere) jobtest::writeFile(data, {7});
    CPrintJob job;
    job.setDataFilePath(data);
    job.setServerJobUuid(c.uuid);
    EXPECT_EQ(job.renameDataFileToJobUuid(folder_), c.renamed) << c.uuid;
    // Widens the uuid character by character, which is right for the ASCII texts used here.
    const std::u16string held = file(std::u16string(c.uuid, c.uuid + strlen(c.uuid)) + u".velmora.x");
    if (c.renamed) {
      EXPECT_EQ(job.dataFilePath(), held);
      EXPECT_EQ(jobtest::readFile(held), std::vector<uint8_t>{7});
      DeleteFileW(held.c_str());
    } else {
      EXPECT_EQ(job.dataFilePath(), data) << c.uuid;
      // Both branches delete their file, so the case without a file does not find one left by an
      // earlier case.
      EXPECT_EQ(jobtest::exists(data), c.fileThere) << c.uuid;
      DeleteFileW(data.c_str());
    }
  }
}

}  // namespace
