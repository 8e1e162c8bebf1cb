/*
 * Tests how held print jobs survive on disk, across clean stops, crashes and damage. Jobs rest in
 * one store file while nothing runs. Opening a store turns that file into a folder with one record
 * file per job, put, remove and prepare/write keep the folder current, and close writes the single
 * file again. The tests work in the fixture's folder and compare what a later load, open or read
 * returns with the jobs they made. Problems reach the fixture through a callback, so a test can
 * also check that damage is reported and healthy leftovers are not.
 */
#include "client/huxservice/job_store.h"

#include <gtest/gtest.h>

#include <random>

#include "support/child_process.h"
#include "support/small_volume.h"
#include "common/file_helpers.h"
#include "common/string_helpers.h"
#include "support/wait.h"
#include "job_test_support.h"

namespace {

using client::JobList;
using jobtest::makeStoredJob;

// The numbers run from first to first + count - 1, so storedJobs(4, 10) makes jobs 10 to 13.
// Ranges that don't overlap let a test tell two lists apart.
JobList storedJobs(int count, int first = 0) {
  JobList jobs;
  for (int i = 0; i < count; ++i) jobs.push_back(makeStoredJob(first + i));
  return jobs;
}

// Builds the on-disk frame by hand, independently of the code under test: a four-byte size, low
// byte first, then the serialized job. The size doesn't count itself, so a form of 528 bytes
// (0x0210) starts with 10 02 00 00 and the form begins at index 4 of the result.
std::vector<uint8_t> record(const std::vector<uint8_t>& form) {
  const uint32_t size = static_cast<uint32_t>(form.size());
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                                static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
  bytes.insert(bytes.end(), form.begin(), form.end());
  return bytes;
}

// Records follow one another in the store file with no header or separator, so joining them gives
// the whole file.
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The fixture shares its name with the class under test, which is why the tests write
// client::JobStore in full.
class JobStore : public jobtest::FolderTest {
 protected:
  std::u16string store() const { return file(u"Velmorajobs.dat"); }
  std::u16string loading() const { return file(u"Velmorajobs.pr"); }
  std::u16string records() const { return file(u"Velmorajobs.d"); }

  // Loads and checks that the folder holds no store afterwards.
  JobList load() {
    // Loading uses the store up, so a second call finds nothing. Tests that must leave the store
    // in place read it with readJobStore instead.
    JobList jobs;
    const size_t loaded = client::loadJobList(jobs, folderUtf8_, reporter());
    // The result counts the jobs this load added. It equals the list's size here because the list
    // starts empty.
    EXPECT_EQ(loaded, jobs.size());
    EXPECT_FALSE(jobtest::exists(store()));
    EXPECT_FALSE(jobtest::exists(records()));
    return jobs;
  }

  // The callback holds a pointer to the fixture and appends to reports_, so messages pile up over
  // a test until it clears them.
  client::JobStoreReport reporter() {
    return [this](const std::string& message) { reports_.push_back(message); };
  }

  // The names in the folder that end in ".damaged".
  std::vector<std::u16string> setAside() const {
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((folder_ + u"\\*.damaged").c_str(), &found);
    // No match gives an invalid handle, which must not reach FindClose.
    if (search == INVALID_HANDLE_VALUE) return names;
    // FindFirstFileW has already filled in the first match, so the name is taken before the next
    // one is asked for.
    do names.push_back(found.cFileName);
    while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
  }

  std::vector<std::string> reports_;
};

void expectJobs(const JobList& expected, const JobList& actual, const std::string& context = {}) {
  // A failed ASSERT leaves this helper, not the calling test. It keeps the loop from indexing past
  // the end of a shorter list.
  ASSERT_EQ(actual.size(), expected.size()) << context;
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(context + " job " + std::to_string(i));
    jobtest::expectSameStoredFields(*expected[i], *actual[i]);
  }
}

TEST_F(JobStore, SavedJobsComeBackInOrderAndExempt) {
  const JobList saved = storedJobs(3);
  ASSERT_TRUE(client::saveJobList(saved, folderUtf8_));
  EXPECT_EQ(jobtest::readFile(store()),
            concat({record(saved[0]->serialize()), record(saved[1]->serialize()), record(saved[2]->serialize())}));

  JobList loaded = load();
  expectJobs(saved, loaded);
  for (const auto& job : loaded) {
    jobtest::expectFreshlyRead(*job);
    // Even a limit of 1 doesn't expire a job that was just loaded.
    EXPECT_FALSE(job->isServerTimeoutExpired(1));
  }
  // Loading appends to what the list holds.
  ASSERT_TRUE(client::saveJobList(storedJobs(1), folderUtf8_));
  // The count covers this load alone: 1 is returned while the list grows from 3 to 4.
  EXPECT_EQ(client::loadJobList(loaded, folderUtf8_), 1u);
  EXPECT_EQ(loaded.size(), 4u);
  EXPECT_TRUE(reports_.empty());
}

TEST_F(JobStore, SavingAnEmptyListLeavesNoStore) {
  ASSERT_TRUE(client::saveJobList(storedJobs(2), folderUtf8_));
  ASSERT_TRUE(jobtest::exists(store()));
  // An empty list removes the earlier store file. If the old file stayed, its two jobs would come
  // back at the next load.
  EXPECT_TRUE(client::saveJobList({}, folderUtf8_));
  EXPECT_FALSE(jobtest::exists(store()));
  EXPECT_TRUE(load().empty());
}

// A record whose first wide text has an odd byte length.
std::vector<uint8_t> withOddTextLength(const client::CPrintJob& job) {
  std::vector<uint8_t> form = job.serialize();
  // The form starts with four bytes of format number, then the blob's size, low byte first, then
  // the blob from index 8. With a blob of 20 bytes the first text's length field is at index 28.
  const uint32_t blobSize = form[4] | (form[5] << 8) | (form[6] << 16) | (form[7] << 24);
  // UTF-16 text takes an even number of bytes, so setting the lowest bit makes the length
  // impossible. The form keeps its size, so the frame around it stays correct and the fault lies
  // inside the record.
  form.at(8 + blobSize) |= 1;
  return record(form);
}

TEST_F(JobStore, ADamagedStoreKeepsEveryIntactRecordIsSetAsideAndReported) {
  const JobList jobs = storedJobs(3);
  const std::vector<uint8_t> first = record(jobs[0]->serialize()), second = record(jobs[1]->serialize()),
                             third = record(jobs[2]->serialize());
  std::vector<uint8_t> format7 = second;
  // Index 4 is just past the size field, the low byte of the format number, so 8 becomes 7 and the
  // rest stays readable.
  format7[4] = 7;
  std::vector<uint8_t> hugeSize = second;
  // This is the size's top byte, so the record claims at least 0x7F000000 bytes. The size can't be
  // used to step to the next record, yet the third job is still expected back.
  hugeSize[3] = 0x7F;  // far beyond what is left in the file
  std::vector<uint8_t> randomBytes(4000);
  // A fixed seed gives the same bytes in each run, so a failure can be repeated.
  std::mt19937 random(16);
  for (auto& b : randomBytes) b = static_cast<uint8_t>(random());
  // The kept numbers are indexes into jobs, and problem is a piece of text the report must
  // contain.
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    std::vector<size_t> kept;
    const char* problem;
  };
  // Damage in the middle costs the second job alone, while a cut at the end costs what was cut.
  // The lone bytes 10 02 are half a size field, so both whole records before them are kept.
  const Case cases[] = {
      {"second record of format 7", concat({first, format7, third}), {0, 2}, "has format number 7, not 8"},
      {"second record with a huge size", concat({first, hugeSize, third}), {0, 2}, "more than the"},
      {"second record with an odd text length", concat({first, withOddTextLength(*jobs[1]), third}), {0, 2},
       "cannot be read"},
      {"cut inside a size field", concat({first, second, {0x10, 0x02}}), {0, 1}, "ends inside the size"},
      {"cut inside a record", concat({first, std::vector<uint8_t>(second.begin(), second.end() - 5)}), {0},
       "more than the"},
      {"random bytes", randomBytes, {}, "the record at byte 0"},
  };
  for (const Case& c : cases) {
    // Reports and set-aside files of the previous case must go first, or the counts of one below
    // would fail from the second case on.
    reports_.clear();
    for (const auto& name : setAside()) DeleteFileW((folder_ + u"\\" + name).c_str());
    jobtest::writeFile(store(), c.file);
    JobList expected;
    for (size_t i : c.kept) expected.push_back(jobs[i]);
    expectJobs(expected, load(), c.name);

    // One report covers the whole file, however many stretches of it are unreadable.
    ASSERT_EQ(reports_.size(), 1u) << c.name;
    EXPECT_NE(reports_[0].find("Velmorajobs.dat is damaged"), std::string::npos) << reports_[0];
    EXPECT_NE(reports_[0].find(c.problem), std::string::npos) << c.name << ": " << reports_[0];
    const auto aside = setAside();
    ASSERT_EQ(aside.size(), 1u) << c.name;
    EXPECT_NE(reports_[0].find(wideToUtf8(aside[0])), std::string::npos) << reports_[0];
    EXPECT_EQ(jobtest::readFile(file(aside[0])), c.file) << c.name;  // kept as it was, for a person to look at
  }
}

TEST_F(JobStore, AnEmptyStoreIsNoDamage) {
  // A file of no bytes ends on a record boundary, so it is read as no jobs rather than as a cut
  // record.
  jobtest::writeFile(store(), {});
  EXPECT_TRUE(load().empty());
  EXPECT_TRUE(reports_.empty());
  EXPECT_TRUE(setAside().empty());
}

TEST_F(JobStore, LeftoversOfEarlierStartsNeverHideOrOverwriteAGoodStore) {
  const JobList jobs = storedJobs(2);
  // A store that is a folder, and the load file an earlier version left
  // when it met one.
  ASSERT_TRUE(CreateDirectoryW(store().c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(loading().c_str(), nullptr));
  {
    // The inner block ends this store before the second one opens the same folder.
    client::JobStore running(folderUtf8_, reporter());
    JobList loaded;
    EXPECT_EQ(running.open(loaded), 0u);
    EXPECT_EQ(reports_.size(), 2u);  // the folder store, and the load file
    // The two folders in the way are renamed rather than deleted, which frees both names for the
    // save at the stop.
    EXPECT_EQ(setAside().size(), 2u);
    EXPECT_FALSE(jobtest::exists(loading()));
    // The jobs of this run are saved at its stop as a store file.
    ASSERT_TRUE(running.close(jobs));
  }
  // Leftovers of switches cut short: records not yet switched to, records
  // switched away from, a save not yet renamed.
  for (const char16_t* leftover : {u"Velmorajobs.d.new", u"Velmorajobs.d.old"}) {
    ASSERT_TRUE(CreateDirectoryW(file(leftover).c_str(), nullptr));
    jobtest::writeFile(file(leftover) + u"\\0000000000000001", record(makeStoredJob(9)->serialize()));
  }
  // The leftovers hold readable records of jobs 9 and 8, while the good store holds 0 and 1. If a
  // leftover were loaded, or replaced the store, the comparison below would show it.
  jobtest::writeFile(file(u"Velmorajobs.new"), record(makeStoredJob(8)->serialize()));
  reports_.clear();
  client::JobStore next(folderUtf8_, reporter());
  JobList loaded;
  EXPECT_EQ(next.open(loaded), 2u);
  expectJobs(jobs, loaded);
  EXPECT_TRUE(reports_.empty());
  for (const char16_t* leftover : {u"Velmorajobs.d.new", u"Velmorajobs.d.old", u"Velmorajobs.new"})
    EXPECT_FALSE(jobtest::exists(file(leftover)));
}

TEST_F(JobStore, ARunningStoreKeepsEachChangeInTheJobsOwnRecord) {
  const JobList saved = storedJobs(3);
  ASSERT_TRUE(client::saveJobList(saved, folderUtf8_));
  client::JobStore running(folderUtf8_, reporter());
  JobList jobs;
  ASSERT_EQ(running.open(jobs), 3u);
  EXPECT_FALSE(jobtest::exists(store()));  // the records are the store now
  JobList read;
  client::readJobStore(read, folderUtf8_);
  expectJobs(saved, read, "after the start");

  // The setter changes the job in memory, and put brings the change to disk.
  jobs[1]->setServerJobUuid("changed");
  ASSERT_TRUE(running.put(*jobs[1]));
  // The store is told before the job leaves the list, while jobs[0] still refers to it. What
  // remains is job 1, job 2 and then the added job 7.
  running.remove(*jobs[0]);
  jobs.erase(jobs.begin());
  const auto added = makeStoredJob(7);
  jobs.push_back(added);
  ASSERT_TRUE(running.put(*added));
  read.clear();
  client::readJobStore(read, folderUtf8_);
  expectJobs(jobs, read, "after the changes");  // in the order the jobs joined

  // A record that cannot be replaced keeps the one before, and says so once.
  ASSERT_TRUE(CreateDirectoryW((records() + u"\\~" + utf8ToWide(added->storeKey())).c_str(), nullptr));
  // The folder just made takes the name the new record needs before it can replace the old one.
  // The put therefore fails and the earlier record, with the text "a", stays.
  added->setJobText("lost");
  EXPECT_FALSE(running.put(*added));
  EXPECT_FALSE(running.put(*added));
  // Two failed puts of the same job give one report, so a lasting fault doesn't flood the log.
  EXPECT_EQ(reports_.size(), 1u);
  read.clear();
  client::readJobStore(read, folderUtf8_);
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[2]->jobText(), "a");

  // The store file is written from the list passed in, so the change whose put failed is still
  // saved here.
  ASSERT_TRUE(running.close(jobs));
  EXPECT_FALSE(jobtest::exists(records()));
  expectJobs(jobs, load(), "after the stop");
}

// Records are taken under the job list lock and written after it, by
// threads that may run in any order: whatever the order of the writes, the
// store holds each job's last record taken, none of a job that was removed
// after its record was taken, and an unwritten record holds nothing up.
TEST_F(JobStore, RecordsWrittenOutOfOrderLeaveEachJobsLastChange) {
  ASSERT_TRUE(client::saveJobList(storedJobs(2), folderUtf8_));
  client::JobStore running(folderUtf8_, reporter());
  JobList jobs;
  ASSERT_EQ(running.open(jobs), 2u);

  jobs[0]->setJobText("first");
  // A pending record holds the job as it was when prepared. The later change to "second" doesn't
  // alter it.
  client::PendingRecord first = running.prepare(*jobs[0]);
  jobs[0]->setJobText("second");
  client::PendingRecord second = running.prepare(*jobs[0]);
  EXPECT_TRUE(running.write(std::move(second)));
  // Skipping an outdated record counts as success, since the disk already holds something newer.
  EXPECT_TRUE(running.write(std::move(first)));  // older than the one on disk: not written

  jobs[1]->setJobText("before its removal");
  client::PendingRecord late = running.prepare(*jobs[1]);
  running.remove(*jobs[1]);
  // The job was removed after this record was prepared, so the write must not bring it back. The
  // result is left unchecked, as the read below decides.
  running.write(std::move(late));

  jobs[0]->setJobText("never written");
  { client::PendingRecord dropped = running.prepare(*jobs[0]); }

  JobList read;
  client::readJobStore(read, folderUtf8_);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0]->jobText(), "second");
  // close saves the list as given, so the removed job has to leave it too or it would return in
  // the store file.
  jobs.pop_back();
  ASSERT_TRUE(running.close(jobs));  // returns: the dropped record waits for nothing
  EXPECT_EQ(load().size(), 1u);
}

TEST_F(JobStore, AStopThatCannotWriteTheStoreKeepsTheRecordsAndSaysSo) {
  client::JobStore running(folderUtf8_, reporter());
  JobList jobs = storedJobs(2);
  JobList none;
  // Opening an empty folder loads nothing but makes the store ready for puts.
  running.open(none);
  for (const auto& job : jobs) ASSERT_TRUE(running.put(*job));
  // The save's file cannot be made, as on a full disk.
  ASSERT_TRUE(CreateDirectoryW(file(u"Velmorajobs.new").c_str(), nullptr));
  // The record folder is retired after the store file is in place. When that file can't be made,
  // the records stay as the one copy of the jobs.
  EXPECT_FALSE(running.close(jobs));
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_NE(reports_[0].find("could not be written"), std::string::npos) << reports_[0];
  EXPECT_NE(reports_[0].find("Velmorajobs.d"), std::string::npos) << reports_[0];
  RemoveDirectoryW(file(u"Velmorajobs.new").c_str());

  client::JobStore next(folderUtf8_, reporter());
  JobList loaded;
  EXPECT_EQ(next.open(loaded), 2u);
  expectJobs(jobs, loaded);
}

TEST_F(JobStore, AFullDiskAtTheStopKeepsTheHeldJobsAndSaysSo) {
  testsupport::SmallVolume volume(folder_, 256 * 1024);
  if (!volume.mounted()) GTEST_SKIP() << "needs root to make a small file system";
  JobList jobs = storedJobs(3);
  {
    client::JobStore running(folderUtf8_, reporter());
    JobList none;
    running.open(none);
    for (const auto& job : jobs) ASSERT_TRUE(running.put(*job));
    // The disk is filled after the three records are written, so the later put and the stop are
    // what fail.
    volume.fill();
    jobs[0]->setJobText("changed on a full disk");
    EXPECT_FALSE(running.put(*jobs[0]));
    EXPECT_FALSE(running.close(jobs));
  }
  // The failed put reports first and the failed stop second, so the stop's message is at index 1.
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_NE(reports_[1].find("could not be written"), std::string::npos) << reports_[1];
  volume.release();
  client::JobStore next(folderUtf8_, reporter());
  JobList loaded;
  ASSERT_EQ(next.open(loaded), 3u);
  EXPECT_EQ(loaded[0]->jobText(), "a");  // the last change that was written
  // Job 0 is checked on its own, because its copy in memory has a text that never reached the
  // disk.
  expectJobs({jobs[1], jobs[2]}, {loaded[1], loaded[2]});
}

TEST_F(JobStore, AStoreFileBesideTheRecordsIsTheCopyASwitchLeftAndLoadsOnce) {
  client::JobStore running(folderUtf8_, reporter());
  JobList jobs = storedJobs(2), none;
  running.open(none);
  for (const auto& job : jobs) ASSERT_TRUE(running.put(*job));
  // As after a crash between the stop's store file and its retiring of the
  // records.
  ASSERT_TRUE(client::saveJobList(jobs, folderUtf8_));
  client::JobStore next(folderUtf8_, reporter());
  JobList loaded;
  // The file and the records hold the same two jobs. Loading both would give four.
  EXPECT_EQ(next.open(loaded), 2u);
  expectJobs(jobs, loaded);
  EXPECT_FALSE(jobtest::exists(store()));
}

TEST_F(JobStore, ADamagedRecordFileLosesOnlyItsJob) {
  client::JobStore running(folderUtf8_, reporter());
  JobList jobs = storedJobs(3), none;
  running.open(none);
  for (const auto& job : jobs) ASSERT_TRUE(running.put(*job));
  const std::u16string damaged = records() + u"\\" + utf8ToWide(jobs[1]->storeKey());
  // Three bytes are fewer than the four of a size field, so no record can be read from the file.
  jobtest::writeFile(damaged, {1, 2, 3});
  JobList read;
  client::readJobStore(read, folderUtf8_, reporter());
  expectJobs({jobs[0], jobs[2]}, read);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_NE(reports_[0].find(wideToUtf8(damaged) + " is damaged"), std::string::npos) << reports_[0];
  // setAside looks in the store's folder and not in the record folder, so the damaged file has
  // been moved up out of the records.
  EXPECT_EQ(setAside().size(), 1u);
}

// Saves four jobs over the store and stops dead inside the save: it tells the
// parent by a marker file after the first record, then waits to be killed.
TEST_CHILD_ROLE(save_until_killed) {
  const std::string folder = args.at(0);
  // The path is widened byte by byte, which is correct for ASCII names.
  const std::u16string marker = std::u16string(folder.begin(), folder.end()) + u"\\marker";
  // The save calls back with the number of records written so far. Its jobs 10 to 13 differ from
  // the parent's 0 and 1, so a mixed store would be noticed.
  client::saveJobList(storedJobs(4, 10), folder, [&](size_t written) {
    if (written != 1) return;
    jobtest::writeFile(marker, {1});
    // The callback never returns, so the save can't reach the step that puts its file in the
    // store's place.
    for (;;) Sleep(1000);
  });
  // Reached if the save ends without stopping at its first record.
  return 1;
}

TEST_F(JobStore, ASaveKilledHalfWayLeavesThePreviousStore) {
  const JobList previous = storedJobs(2);
  ASSERT_TRUE(client::saveJobList(previous, folderUtf8_));
  const std::vector<uint8_t> before = jobtest::readFile(store());

  testsupport::ChildProcess saver("save_until_killed", {folderUtf8_});
  // Waiting for the marker makes sure the kill falls after the first record and before the save is
  // complete.
  ASSERT_TRUE(testsupport::eventually([&] { return jobtest::exists(file(u"marker")); }));
  saver.kill();
  // 128 + 9 is the exit status of a process ended by the kill signal, so the child did not finish
  // by itself.
  EXPECT_EQ(saver.wait(), 128 + 9);
  EXPECT_TRUE(jobtest::exists(file(u"Velmorajobs.new")));  // the save was cut short

  EXPECT_EQ(jobtest::readFile(store()), before);
  expectJobs(previous, load());
  EXPECT_FALSE(jobtest::exists(file(u"Velmorajobs.new")));  // the half-written save is cleared
}

TEST_F(JobStore, HalfDecidedJobsAreSettledAfterARestart) {
  struct Case {
    const char* name;
    uint8_t handled;
    bool finished;
    const char* followPrintQueue;
    bool printed;
    // Expected:
    bool dataFileDeleted;
    bool nowFinished;
    bool printedTimeSet;
    uint8_t resultCode;
  };
  // A value put in beforehand, so a result code that settling leaves alone can be told from one it
  // sets.
  const uint8_t untouched = 0xAA;
  // A job that is handled but unfinished is settled by its printed time and follow queue. With a
  // printed time it is finished as removed and its file deleted. With a follow queue but no
  // printed time it is finished as requeued and its file kept. With neither it stays held. A
  // finished job just loses its file, and an unhandled one isn't touched.
  const Case cases[] = {
      {"printing locally", 1, false, "", true, true, true, true, client::JOB_RESULT_REMOVED},
      {"held, not decided", 1, false, "", false, false, false, false, untouched},
      {"choice offered, nothing printed", 1, false, "fp", false, true, true, true, client::JOB_RESULT_REQUEUED},
      {"choice made, printing", 1, false, "fp", true, true, true, true, client::JOB_RESULT_REMOVED},
      {"already finished", 1, true, "fp", true, false, true, true, untouched},
      {"not handled", 0, false, "fp", true, false, false, true, untouched},
  };
  JobList jobs;
  std::vector<std::u16string> dataFiles;
  for (const Case& c : cases) {
    // The digit comes from the number of jobs so far, giving job0 to job5. One digit is enough for
    // up to ten cases.
    const std::u16string data = file(std::u16string(u"job") + char16_t(u'0' + jobs.size()) + u".velmora.x");
    jobtest::writeFile(data, {1});
    auto job = std::make_shared<client::CPrintJob>();
    job->setDataFilePath(data);
    job->setHandled(c.handled);
    job->setFinishedTime(c.finished ? 500 : 0);
    job->setFollowPrintQueueUuid(c.followPrintQueue);
    job->setPrintedTime(c.printed ? 400 : 0);
    job->setResultCode(untouched);
    jobs.push_back(job);
    dataFiles.push_back(data);
  }
  client::settleJobsAfterRestart(jobs);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(!jobtest::exists(dataFiles[i]), c.dataFileDeleted) << c.name;
    EXPECT_EQ(jobs[i]->isFinished(), c.nowFinished) << c.name;
    EXPECT_EQ(jobs[i]->printedTime() != 0, c.printedTimeSet) << c.name;
    EXPECT_EQ(jobs[i]->resultCode(), c.resultCode) << c.name;
  }
  // Settling fills in a missing printed time, as for the offered choice, but keeps one that is
  // already set.
  EXPECT_EQ(jobs[0]->printedTime(), 400);  // printing started before the stop
}

}  // namespace
