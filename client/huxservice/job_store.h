// The job store: the service's held jobs kept across a stop, a start and a
// crash, in the job data folder.
//
// A stopped service keeps its jobs in one store file ("Velmorajobs.dat"):
// records one after the other, each a u32 size and one job in its
// serialised form, with no header, count or checksum. A running service
// keeps each job in a record file of its own, in the folder "Velmorajobs.d",
// holding that one record in the same form; a change writes the job's record file beside the
// old one and renames it over it, so a change costs the same however many
// jobs are held, and a crash at any moment leaves every job's last
// completed change.
//
// Exactly one of the two is the store at any time; each switch between them
// is one rename:
//   start: the store file's jobs are written to "Velmorajobs.d.new", which
//          is renamed to "Velmorajobs.d"; the store file is deleted after.
//   stop:  the whole list is written to "Velmorajobs.new", which is renamed
//          to "Velmorajobs.dat"; "Velmorajobs.d" is then renamed to
//          "Velmorajobs.d.old" and deleted.
// So the records folder, where it exists, holds the jobs; a store file
// beside it is the copy that one of the switches had not yet deleted. What a
// switch cut short leaves (".new", ".d.new", ".d.old") is never a store.
//
// Damage (a record cut off, of another format, with a size beyond the file's
// end, or unreadable content; a store that is a folder) loses only what is
// damaged: every intact record is kept, the damaged file is set aside under
// a name ending in ".damaged" for a person to look at, and an error says
// what was wrong.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/huxservice/print_job.h"

namespace client {

// The files in the job data folder.
inline constexpr char16_t kJobStoreSuffix[] = u"jobs.dat";               // the store of a stopped service
inline constexpr char16_t kJobStoreSavingSuffix[] = u"jobs.new";         // a save not yet renamed over it
inline constexpr char16_t kJobStoreLoadingSuffix[] = u"jobs.pr";         // left by loads of earlier versions
inline constexpr char16_t kJobRecordsSuffix[] = u"jobs.d";               // the records of a running service
inline constexpr char16_t kJobRecordsStartingSuffix[] = u"jobs.d.new";   // records not yet switched to
inline constexpr char16_t kJobRecordsRetiredSuffix[] = u"jobs.d.old";    // records switched away from
// In the records folder, each job's record file is named by its key, 16
// decimal digits; "~" and the key names a record being written. Names
// without letters have one spelling only, so the file system finds them
// without comparing them against the folder's other names.
inline constexpr char16_t kUnfinishedRecordPrefix[] = u"~";
inline constexpr char16_t kDamagedSuffix[] = u".damaged";

// The folder (UTF-8, as the setting "jobDataDir" holds it), a backslash, the
// product's name and the suffix.
std::u16string jobStorePath(const std::string& jobDataFolder, const char16_t* suffix);

// Receives one message per damaged or unwritable part of the store.
using JobStoreReport = std::function<void(const std::string& message)>;

// Called after each record is written (the tests stop a save half-way).
using JobStoreProgress = std::function<void(size_t recordsWritten)>;

// Writes the whole list in its order as the store file, replacing the earlier
// one; an empty list leaves no store file. False when it could not be
// written: the earlier store file is then kept as it was.
bool saveJobList(const JobList& jobs, const std::string& jobDataFolder, const JobStoreProgress& progress = {});

// Appends the stored jobs to the list, in their order: the records folder's
// when there is one, else the store file's. Damaged parts are reported and
// set aside; nothing intact is changed. Returns the number of jobs appended.
size_t readJobStore(JobList& jobs, const std::string& jobDataFolder, const JobStoreReport& report = {});

// readJobStore, then removes the store (both forms): what a tool does that
// takes the jobs of a stopped service.
size_t loadJobList(JobList& jobs, const std::string& jobDataFolder, const JobStoreReport& report = {});

class JobStore;

// A job's record as JobStore::prepare() took it, to be written by
// JobStore::write(). One that is dropped unwritten gives up its place.
class PendingRecord {
 public:
  PendingRecord() = default;
  ~PendingRecord();
  PendingRecord(PendingRecord&& other) noexcept { *this = std::move(other); }
  PendingRecord& operator=(PendingRecord&& other) noexcept;

 private:
  friend class JobStore;
  JobStore* store_ = nullptr;  // none: nothing to write
  std::string key_;
  uint64_t version_ = 0;
  std::vector<uint8_t> bytes_;
};

// The store of a running service. Every member but write() is called under
// the job list lock (or before any other thread runs).
class JobStore {
 public:
  JobStore(std::string jobDataFolder, JobStoreReport report);

  // At start: clears what an earlier switch left, appends the stored jobs to
  // the list and switches to the records folder, each job with its record.
  // Returns the number of jobs appended.
  size_t open(JobList& jobs);
  // Makes the job's present fields durable; a job new to the store gets its
  // record file. False, reported, when the record could not be written: the
  // job's earlier record stays.
  bool put(CPrintJob& job);
  // put() in two steps, so that one job's wait for the disk does not hold
  // the job list lock, and with it every other job: prepare() takes the
  // job's present fields under the lock, write() makes them durable after
  // the lock is released. The records of one job land in the order they
  // were prepared, and one prepared before the job was removed is never
  // written, however the threads run.
  PendingRecord prepare(CPrintJob& job);
  bool write(PendingRecord record);
  // Removes the job's record; a job that has none is left alone.
  void remove(CPrintJob& job);
  // At a deliberate stop: writes the whole list as the store file and
  // retires the records folder. False, reported, when the store file could
  // not be written: the records folder then stays the store for the next
  // start.
  bool close(const JobList& jobs);

 private:
  // A record file while records of it are prepared and not yet written.
  struct RecordFile {
    std::mutex writing;      // one write or removal of the file at a time
    uint64_t written = 0;    // the version on disk
    bool removed = false;    // the job left the store: nothing more is written
    int users = 0;           // prepared records and removals not yet done
  };

  std::u16string recordPath(const std::string& key) const;
  void reportWriteFailure(const std::u16string& path, DWORD error);
  friend class PendingRecord;
  RecordFile& use(const std::string& key);
  void release(const std::string& key);

  std::string folder_;
  JobStoreReport report_;
  std::u16string records_;
  uint64_t nextKey_ = 1;
  bool open_ = false;
  std::atomic<bool> lastWriteFailed_{false};
  std::mutex filesMutex_;
  std::condition_variable idle_;  // no record file in use
  std::unordered_map<std::string, RecordFile> files_;
  uint64_t nextVersion_ = 1;
};

// Settles the loaded jobs that were half-way through a decision of the
// service's own when it stopped (handled and not finished): one that was
// printing locally is finished with outcome "removed"; one that waited for
// the user's follow-print choice loses its data file and is finished with
// "removed" if it had started printing, else printed-and-finished with
// "re-queued". Returns the jobs it changed.
JobList settleJobsAfterRestart(JobList& jobs);

}  // namespace client
