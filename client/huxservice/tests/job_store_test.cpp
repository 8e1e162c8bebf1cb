#include "client/huxservice/job_store.h"

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "common/file_helpers.h"
#include "job_test_support.h"

namespace {

using client::JobList;
using jobtest::makeStoredJob;

JobList storedJobs(int count, int first = 0) {
  JobList jobs;
  for (int i = 0; i < count; ++i) jobs.push_back(makeStoredJob(first + i));
  return jobs;
}

std::vector<uint8_t> record(const std::vector<uint8_t>& form) {
  const uint32_t size = static_cast<uint32_t>(form.size());
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                                static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
  bytes.insert(bytes.end(), form.begin(), form.end());
  return bytes;
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class JobStore : public jobtest::FolderTest {
 protected:
  std::u16string store() const { return file(u"Velmorajobs.dat"); }
  std::u16string loading() const { return file(u"Velmorajobs.pr"); }

  // Loads and checks that the folder holds no store file afterwards.
  JobList load() {
    JobList jobs;
    const size_t loaded = client::loadJobList(jobs, folderUtf8_);
    EXPECT_EQ(loaded, jobs.size());
    EXPECT_FALSE(jobtest::exists(store()));
    EXPECT_FALSE(jobtest::exists(loading()));
    return jobs;
  }
};

TEST_F(JobStore, SavedJobsComeBackInOrderAndExempt) {
  const JobList saved = storedJobs(3);
  ASSERT_TRUE(client::saveJobList(saved, folderUtf8_));
  EXPECT_EQ(jobtest::readFile(store()),
            concat({record(saved[0]->serialize()), record(saved[1]->serialize()), record(saved[2]->serialize())}));

  JobList loaded = load();
  ASSERT_EQ(loaded.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    jobtest::expectSameStoredFields(*saved[i], *loaded[i]);
    jobtest::expectFreshlyRead(*loaded[i]);
    EXPECT_FALSE(loaded[i]->isServerTimeoutExpired(1));
  }
  // Loading appends to what the list holds.
  ASSERT_TRUE(client::saveJobList(storedJobs(1), folderUtf8_));
  EXPECT_EQ(client::loadJobList(loaded, folderUtf8_), 1u);
  EXPECT_EQ(loaded.size(), 4u);
}

TEST_F(JobStore, SavingAnEmptyListLeavesNoStore) {
  ASSERT_TRUE(client::saveJobList(storedJobs(2), folderUtf8_));
  ASSERT_TRUE(jobtest::exists(store()));
  EXPECT_TRUE(client::saveJobList({}, folderUtf8_));
  EXPECT_FALSE(jobtest::exists(store()));
  EXPECT_TRUE(load().empty());
}

TEST_F(JobStore, LoadStopsAtTheFirstDamagedRecordAndKeepsThoseBefore) {
  const JobList jobs = storedJobs(3);
  std::vector<uint8_t> format7 = jobs[1]->serialize();
  format7[0] = 7;
  const std::vector<uint8_t> first = record(jobs[0]->serialize()), second = record(jobs[1]->serialize());
  std::vector<uint8_t> sizeTooLarge = record(jobs[2]->serialize());
  sizeTooLarge[3] = 0x7F;  // far beyond what is left in the file
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    size_t jobs;
  };
  const Case cases[] = {
      {"second record of format 7", concat({first, record(format7), record(jobs[2]->serialize())}), 1},
      {"cut inside a size field", concat({first, second, {0x10, 0x02}}), 2},
      {"cut inside a record", concat({first, std::vector<uint8_t>(second.begin(), second.end() - 5)}), 1},
      {"size larger than what is left", concat({first, second, sizeTooLarge}), 2},
      {"empty file", {}, 0},
  };
  for (const Case& c : cases) {
    jobtest::writeFile(store(), c.file);
    const JobList loaded = load();
    ASSERT_EQ(loaded.size(), c.jobs) << c.name;
    for (size_t i = 0; i < c.jobs; ++i) jobtest::expectSameStoredFields(*jobs[i], *loaded[i]);
  }
}

TEST_F(JobStore, StaleLoadingFileIsDeletedAndTheStoreLoaded) {
  ASSERT_TRUE(client::saveJobList(storedJobs(2), folderUtf8_));
  jobtest::writeFile(loading(), record(makeStoredJob(9)->serialize()));
  const JobList loaded = load();
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0]->serverJobUuid(), "server-job-0");
}

TEST_F(JobStore, AStoreThatCannotBeRenamedStaysForALaterStart) {
  ASSERT_TRUE(client::saveJobList(storedJobs(2), folderUtf8_));
  // A load folder already taken by a folder of that name makes the rename fail.
  ASSERT_TRUE(CreateDirectoryW(loading().c_str(), nullptr));
  JobList jobs;
  EXPECT_EQ(client::loadJobList(jobs, folderUtf8_), 0u);
  EXPECT_TRUE(jobs.empty());
  EXPECT_TRUE(jobtest::exists(store()));
  RemoveDirectoryW(loading().c_str());
  EXPECT_EQ(load().size(), 2u);
}

// Saves four jobs over the store and stops dead inside the save: it tells the
// parent by a marker file after the first record, then waits to be killed.
TEST_CHILD_ROLE(save_until_killed) {
  const std::string folder = args.at(0);
  const std::u16string marker = std::u16string(folder.begin(), folder.end()) + u"\\marker";
  client::saveJobList(storedJobs(4, 10), folder, [&](size_t written) {
    if (written != 1) return;
    jobtest::writeFile(marker, {1});
    for (;;) Sleep(1000);
  });
  return 1;
}

TEST_F(JobStore, ASaveKilledHalfWayLeavesThePreviousStore) {
  const JobList previous = storedJobs(2);
  ASSERT_TRUE(client::saveJobList(previous, folderUtf8_));
  const std::vector<uint8_t> before = jobtest::readFile(store());

  testsupport::ChildProcess saver("save_until_killed", {folderUtf8_});
  while (!jobtest::exists(file(u"marker"))) Sleep(5);
  saver.kill();
  EXPECT_EQ(saver.wait(), 128 + 9);
  EXPECT_TRUE(jobtest::exists(file(u"Velmorajobs.new")));  // the save was cut short

  EXPECT_EQ(jobtest::readFile(store()), before);
  const JobList loaded = load();
  ASSERT_EQ(loaded.size(), 2u);
  for (size_t i = 0; i < 2; ++i) jobtest::expectSameStoredFields(*previous[i], *loaded[i]);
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
  const uint8_t untouched = 0xAA;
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
  EXPECT_EQ(jobs[0]->printedTime(), 400);  // printing started before the stop
}

}  // namespace
