#include "client/huxservice/job_store.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/file_helpers.h"
#include "common/product.h"
#include "common/scoped_handle.h"
#include "common/string_helpers.h"

namespace client {

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t readU32(const uint8_t* bytes) {
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// Appends one record: the u32 size and the job's serialised form.
void appendRecord(const CPrintJob& job, Bytes& out) {
  const Bytes form = job.serialize();
  const uint32_t size = static_cast<uint32_t>(form.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(size >> (8 * i)));
  out.insert(out.end(), form.begin(), form.end());
}

Bytes encodeRecord(const CPrintJob& job) {
  Bytes record;
  appendRecord(job, record);
  return record;
}

bool writeAll(HANDLE file, const Bytes& bytes) {
  DWORD written = 0;
  return WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
}

// Writes the list's records in runs of about this many bytes: one write per
// record costs more than the encoding of a whole store.
constexpr size_t kRecordRun = 1 << 20;

// progress hears of each record once the run holding it is written.
bool writeRecordRuns(HANDLE file, const JobList& jobs, const JobStoreProgress& progress) {
  Bytes run;
  run.reserve(kRecordRun + 4096);
  size_t encoded = 0, written = 0;
  for (size_t i = 0; i < jobs.size(); ++i) {
    appendRecord(*jobs[i], run);
    ++encoded;
    if (run.size() < kRecordRun && i + 1 < jobs.size()) continue;
    if (!writeAll(file, run)) return false;
    run.clear();
    while (progress && written < encoded) progress(++written);
    written = encoded;
  }
  return true;
}

enum class Flush { kToDisk, kNot };

using RecordWriter = std::function<bool(HANDLE)>;

// The error of the call that failed is left as the last error.
bool writeFile(const std::u16string& path, const RecordWriter& writeRecords, Flush flush) {
  ScopedHandle file(
      CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  const bool ok = writeRecords(file.get()) && (flush == Flush::kNot || FlushFileBuffers(file.get()));
  return file.close() && ok;
}

// Writes the records to a new file beside the target, flushes it to the disk
// and renames it over the target, so that the target is always either the
// old file or the new one whole.
bool replaceFile(const std::u16string& target, const std::u16string& temporary, const RecordWriter& writeRecords) {
  const bool ok = writeFile(temporary, writeRecords, Flush::kToDisk) &&
                  MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING);
  if (!ok) {
    const DWORD error = GetLastError();
    DeleteFileW(temporary.c_str());
    SetLastError(error);
  }
  return ok;
}

bool isFolder(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The whole file; false with a reason when it cannot be read.
bool readWholeFile(const std::u16string& path, Bytes& bytes, std::string& reason) {
  if (isFolder(path)) {
    reason = "it is a folder, not a file";
    return false;
  }
  ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  if (!file.valid() || !GetFileSizeEx(file.get(), &size)) {
    reason = "it cannot be opened (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  bytes.resize(static_cast<size_t>(size.QuadPart));
  DWORD got = 0;
  if (!ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) || got != bytes.size()) {
    reason = "it cannot be read (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  return true;
}

// A job from a record's content; null when the content is refused.
std::shared_ptr<CPrintJob> decodeJob(const uint8_t* content, uint32_t size) {
  auto job = std::make_shared<CPrintJob>();
  return job->deserialize(content, size) ? job : nullptr;
}

std::string refusalOf(const uint8_t* content, uint32_t size) {
  if (size >= 4 && readU32(content) != kPrintJobFormat)
    return "has format number " + std::to_string(readU32(content)) + ", not " + std::to_string(kPrintJobFormat);
  return "has content that cannot be read (a field past its end, an odd text length or malformed job information)";
}

// Whether a record lies at the offset whose job, written again, has exactly
// the record's size: after damage, only such a record is taken as the next
// one, so that no job is made up from the middle of another.
bool wholeRecordAt(const Bytes& bytes, size_t offset, std::shared_ptr<CPrintJob>& job) {
  if (bytes.size() - offset < 8) return false;
  const uint32_t size = readU32(&bytes[offset]);
  if (size > bytes.size() - offset - 4 || readU32(&bytes[offset + 4]) != kPrintJobFormat) return false;
  job = decodeJob(&bytes[offset + 4], size);
  return job && job->serialize().size() == size;
}

// Reads every record it can: a damaged record is skipped, and reading goes
// on at the next whole record after it. Each damage is described in
// problems.
void parseRecords(const Bytes& bytes, JobList& jobs, std::vector<std::string>& problems) {
  size_t offset = 0;
  while (offset < bytes.size()) {
    const size_t left = bytes.size() - offset;
    const std::string at = "the record at byte " + std::to_string(offset);
    if (left < 4) {
      problems.push_back("the file ends inside the size of " + at);
      return;
    }
    const uint32_t size = readU32(&bytes[offset]);
    if (size <= left - 4) {
      if (auto job = decodeJob(&bytes[offset + 4], size)) {
        jobs.push_back(std::move(job));
        offset += 4 + size;
        continue;
      }
      problems.push_back(at + " " + refusalOf(&bytes[offset + 4], size));
    } else {
      problems.push_back(at + " declares " + std::to_string(size) + " bytes, more than the " +
                         std::to_string(left - 4) + " left in the file");
    }
    std::shared_ptr<CPrintJob> next;
    for (++offset; offset < bytes.size() && !wholeRecordAt(bytes, offset, next);) ++offset;
  }
}

std::string describe(const std::vector<std::string>& problems) {
  constexpr size_t kShown = 4;
  std::string text;
  for (size_t i = 0; i < problems.size() && i < kShown; ++i) text += (i ? "; " : "") + problems[i];
  if (problems.size() > kShown) text += "; and " + std::to_string(problems.size() - kShown) + " more";
  return text;
}

// Moves a damaged file (or folder) out of the store's way under a name of
// its own ending in ".damaged"; the new path, or empty when it could not be
// moved.
std::u16string setAside(const std::u16string& path, const std::u16string& asideBase) {
  const std::u16string stamp = asideBase + u"." + utf8ToWide(std::to_string(currentTime()));
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::u16string aside = stamp + (attempt ? u"-" + utf8ToWide(std::to_string(attempt)) : u"") + kDamagedSuffix;
    if (MoveFileW(path.c_str(), aside.c_str())) return aside;
    if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  return {};
}

void report(const JobStoreReport& reporter, const std::string& message) {
  if (reporter) reporter(message);
}

// Reads one file of records into the list. A damaged file is set aside and
// reported; the intact records in it are kept.
void readRecordFile(const std::u16string& path, const std::u16string& asideBase, JobList& jobs,
                    const JobStoreReport& reporter) {
  Bytes bytes;
  std::string reason;
  std::vector<std::string> problems;
  const size_t before = jobs.size();
  if (!readWholeFile(path, bytes, reason))
    problems.push_back(reason);
  else
    parseRecords(bytes, jobs, problems);
  if (problems.empty()) return;
  const std::u16string aside = setAside(path, asideBase);
  report(reporter, "The job store " + wideToUtf8(path) + " is damaged: " + describe(problems) + ". " +
                       std::to_string(jobs.size() - before) + " intact jobs were kept from it; " +
                       (aside.empty() ? std::string("it could not be set aside and stays where it is")
                                      : "it was set aside as " + wideToUtf8(aside) + " for a person to look at") +
                       ".");
}

constexpr size_t kKeyDigits = 16;

std::string keyOf(uint64_t number) {
  char text[kKeyDigits + 1];
  std::snprintf(text, sizeof text, "%016llu", static_cast<unsigned long long>(number));
  return text;
}

// The number a key stands for; 0 for a name the store did not give.
uint64_t keyNumber(const std::string& key) {
  if (key.size() != kKeyDigits || key.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::stoull(key);
}

// The names of the folder's files that match the pattern, in name order.
std::vector<std::u16string> fileNames(const std::u16string& folder, const char16_t* pattern) {
  std::vector<std::u16string> names;
  WIN32_FIND_DATAW found{};
  const ScopedFindHandle search(FindFirstFileW((folder + u"\\" + pattern).c_str(), &found));
  if (!search) return names;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
  } while (FindNextFileW(search.get(), &found));
  std::sort(names.begin(), names.end());
  return names;
}

// The keys of the folder's record files: they grow in the order the jobs
// joined the list.
std::vector<std::string> recordKeys(const std::u16string& folder) {
  std::vector<std::string> keys;
  for (const auto& name : fileNames(folder, u"*"))
    if (keyNumber(wideToUtf8(name))) keys.push_back(wideToUtf8(name));
  return keys;
}

// Record files that a crash left half-written beside the records they were
// to replace.
void deleteUnfinishedRecords(const std::u16string& folder) {
  for (const auto& name : fileNames(folder, (std::u16string(kUnfinishedRecordPrefix) + u"*").c_str()))
    deleteFileIfExists(folder + u"\\" + name);
}

// Reads every record file of the running store, each job keyed by its file.
void readRecordsFolder(const std::string& jobDataFolder, JobList& jobs, const JobStoreReport& reporter) {
  const std::u16string folder = jobStorePath(jobDataFolder, kJobRecordsSuffix);
  for (const std::string& key : recordKeys(folder)) {
    const size_t before = jobs.size();
    const std::u16string name = utf8ToWide(key);
    readRecordFile(folder + u"\\" + name, jobStorePath(jobDataFolder, u"jobs.") + name, jobs, reporter);
    for (size_t i = before; i < jobs.size(); ++i) jobs[i]->setStoreKey(key);
    // One file holds one job: a second job in it would share its key.
    if (jobs.size() > before + 1) jobs.resize(before + 1);
  }
}

bool pathsOf(const std::string& jobDataFolder, std::u16string& store, std::u16string& records) {
  try {
    store = jobStorePath(jobDataFolder, kJobStoreSuffix);
    records = jobStorePath(jobDataFolder, kJobRecordsSuffix);
    return true;
  } catch (const std::range_error&) {
    return false;
  }
}

// Clears what a switch or a save cut short left; none of it is a store. A
// load file of an earlier version is set aside rather than deleted: it may
// hold the only copy of its jobs.
void clearLeftovers(const std::string& jobDataFolder, const JobStoreReport& reporter) {
  deleteFileIfExists(jobStorePath(jobDataFolder, kJobStoreSavingSuffix));
  for (const char16_t* suffix : {kJobRecordsStartingSuffix, kJobRecordsRetiredSuffix}) {
    const std::u16string path = jobStorePath(jobDataFolder, suffix);
    if (isFolder(path)) deleteDirectoryTree(path.c_str());
  }
  const std::u16string loading = jobStorePath(jobDataFolder, kJobStoreLoadingSuffix);
  if (!fileExists(loading)) return;
  const std::u16string aside = setAside(loading, loading);
  report(reporter, "The job store's folder held " + wideToUtf8(loading) + ", left by a load that was cut short; " +
                       (aside.empty() ? std::string("it could not be set aside")
                                      : "it was set aside as " + wideToUtf8(aside) + " for a person to look at") +
                       ".");
}

}  // namespace

std::u16string jobStorePath(const std::string& jobDataFolder, const char16_t* suffix) {
  return utf8ToWide(jobDataFolder) + u"\\" + product::kProductName + suffix;
}

bool saveJobList(const JobList& jobs, const std::string& jobDataFolder, const JobStoreProgress& progress) {
  std::u16string store, saving;
  try {
    store = jobStorePath(jobDataFolder, kJobStoreSuffix);
    saving = jobStorePath(jobDataFolder, kJobStoreSavingSuffix);
  } catch (const std::range_error&) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  if (jobs.empty()) return deleteFileIfExists(store);
  return replaceFile(store, saving, [&](HANDLE file) { return writeRecordRuns(file, jobs, progress); });
}

size_t readJobStore(JobList& jobs, const std::string& jobDataFolder, const JobStoreReport& reporter) {
  std::u16string store, records;
  if (!pathsOf(jobDataFolder, store, records)) return 0;
  const size_t before = jobs.size();
  if (isFolder(records))
    readRecordsFolder(jobDataFolder, jobs, reporter);
  else if (fileExists(store))
    readRecordFile(store, store, jobs, reporter);
  return jobs.size() - before;
}

size_t loadJobList(JobList& jobs, const std::string& jobDataFolder, const JobStoreReport& reporter) {
  std::u16string store, records;
  if (!pathsOf(jobDataFolder, store, records)) return 0;
  clearLeftovers(jobDataFolder, reporter);
  const size_t loaded = readJobStore(jobs, jobDataFolder, reporter);
  if (isFolder(records)) deleteDirectoryTree(records.c_str());
  deleteFileIfExists(store);
  return loaded;
}

JobStore::JobStore(std::string jobDataFolder, JobStoreReport report)
    : folder_(std::move(jobDataFolder)), report_(std::move(report)) {}

std::u16string JobStore::recordPath(const std::string& key) const {
  return records_ + u"\\" + utf8ToWide(key);
}

size_t JobStore::open(JobList& jobs) {
  std::u16string store;
  if (!pathsOf(folder_, store, records_)) return 0;
  clearLeftovers(folder_, report_);
  if (fileExists(records_) && !isFolder(records_)) {
    const std::u16string aside = setAside(records_, records_);
    report(report_, "The job store's records folder " + wideToUtf8(records_) + " is a file; it was set aside as " +
                        wideToUtf8(aside) + " for a person to look at.");
  }
  const size_t before = jobs.size();
  if (isFolder(records_)) {
    deleteUnfinishedRecords(records_);
    readRecordsFolder(folder_, jobs, report_);
    for (size_t i = before; i < jobs.size(); ++i) nextKey_ = std::max(nextKey_, keyNumber(jobs[i]->storeKey()) + 1);
    // The copy that a switch had not yet deleted.
    deleteFileIfExists(store);
    open_ = true;
    return jobs.size() - before;
  }
  if (fileExists(store)) readRecordFile(store, store, jobs, report_);

  // The switch: the store file's jobs become the records folder. Its files
  // are not flushed one by one, so that a start with many jobs does not wait
  // for each: the system writes them out in its own time, which a crash of
  // the service cannot undo (a power cut in the seconds after a start can).
  const std::u16string starting = jobStorePath(folder_, kJobRecordsStartingSuffix);
  bool switched = CreateDirectoryW(starting.c_str(), nullptr) != FALSE;
  for (size_t i = before; switched && i < jobs.size(); ++i) {
    const std::string key = keyOf(nextKey_++);
    const std::u16string path = starting + u"\\" + utf8ToWide(key);
    switched = writeFile(path, [&](HANDLE file) { return writeAll(file, encodeRecord(*jobs[i])); }, Flush::kNot);
    jobs[i]->setStoreKey(key);
  }
  switched = switched && MoveFileW(starting.c_str(), records_.c_str());
  if (!switched) {
    reportWriteFailure(records_, GetLastError());
    deleteDirectoryTree(starting.c_str());
    for (size_t i = before; i < jobs.size(); ++i) jobs[i]->setStoreKey({});
    return jobs.size() - before;
  }
  deleteFileIfExists(store);
  open_ = true;
  return jobs.size() - before;
}

JobStore::RecordFile& JobStore::use(const std::string& key) {
  std::lock_guard lock(filesMutex_);
  RecordFile& file = files_[key];
  ++file.users;
  return file;
}

void JobStore::release(const std::string& key) {
  std::lock_guard lock(filesMutex_);
  const auto it = files_.find(key);
  if (--it->second.users > 0) return;
  files_.erase(it);
  idle_.notify_all();
}

PendingRecord::~PendingRecord() {
  if (store_) store_->release(key_);
}

PendingRecord& PendingRecord::operator=(PendingRecord&& other) noexcept {
  if (this == &other) return *this;
  if (store_) store_->release(key_);
  store_ = std::exchange(other.store_, nullptr);
  key_ = std::move(other.key_);
  version_ = other.version_;
  bytes_ = std::move(other.bytes_);
  return *this;
}

PendingRecord JobStore::prepare(CPrintJob& job) {
  PendingRecord record;
  if (!open_) return record;
  if (job.storeKey().empty()) job.setStoreKey(keyOf(nextKey_++));
  record.key_ = job.storeKey();
  record.bytes_ = encodeRecord(job);
  use(record.key_);
  record.store_ = this;
  std::lock_guard lock(filesMutex_);
  record.version_ = nextVersion_++;
  return record;
}

bool JobStore::write(PendingRecord record) {
  if (record.store_ != this) return false;
  RecordFile* file = nullptr;
  {
    std::lock_guard lock(filesMutex_);
    file = &files_.at(record.key_);  // in use by the record until it goes
  }
  std::lock_guard writing(file->writing);
  bool stale = false;
  {
    std::lock_guard lock(filesMutex_);
    stale = file->removed || record.version_ <= file->written;
  }
  // A record prepared later is already on disk, or the job has left.
  if (stale) return true;
  const std::u16string path = recordPath(record.key_);
  const std::u16string temporary = records_ + u"\\" + kUnfinishedRecordPrefix + utf8ToWide(record.key_);
  if (!replaceFile(path, temporary, [&](HANDLE handle) { return writeAll(handle, record.bytes_); })) {
    reportWriteFailure(path, GetLastError());
    return false;
  }
  {
    std::lock_guard lock(filesMutex_);
    file->written = record.version_;
  }
  lastWriteFailed_ = false;
  return true;
}

bool JobStore::put(CPrintJob& job) { return write(prepare(job)); }

void JobStore::remove(CPrintJob& job) {
  if (!open_ || job.storeKey().empty()) return;
  const std::string key = job.storeKey();
  RecordFile& file = use(key);
  {
    std::lock_guard lock(filesMutex_);
    file.removed = true;
  }
  {
    // After a write in progress, which may have put the file back.
    std::lock_guard writing(file.writing);
    deleteFileIfExists(recordPath(key));
  }
  release(key);
  job.setStoreKey({});
}

bool JobStore::close(const JobList& jobs) {
  {
    // Records still being written go to the records folder before it goes.
    std::unique_lock lock(filesMutex_);
    idle_.wait(lock, [&] { return files_.empty(); });
  }
  if (!saveJobList(jobs, folder_)) {
    const DWORD error = GetLastError();
    std::u16string store;
    try {
      store = jobStorePath(folder_, kJobStoreSuffix);
    } catch (const std::range_error&) {
    }
    report(report_, "The job store " + wideToUtf8(store) + " could not be written (error " + std::to_string(error) +
                        "); " +
                        (open_ ? "the held jobs stay in " + wideToUtf8(records_) + " for the next start"
                               : std::string("the last store written stays as it was")) +
                        ".");
    return false;
  }
  if (!open_) return true;
  open_ = false;
  const std::u16string retired = jobStorePath(folder_, kJobRecordsRetiredSuffix);
  if (MoveFileW(records_.c_str(), retired.c_str())) deleteDirectoryTree(retired.c_str());
  return true;
}

void JobStore::reportWriteFailure(const std::u16string& path, DWORD error) {
  // One event for a run of failures (a full disk fails every change).
  if (lastWriteFailed_.exchange(true)) return;
  report(report_, "A held job could not be written to the job store (" + wideToUtf8(path) + ", error " +
                      std::to_string(error) +
                      "); until a later change is written, a crash loses what changed since its last record.");
}

namespace {

void deleteDataFile(const CPrintJob& job) {
  if (!job.dataFilePath().empty()) deleteFileIfExists(job.dataFilePath());
}

}  // namespace

JobList settleJobsAfterRestart(JobList& jobs) {
  JobList settled;
  for (const auto& job : jobs) {
    if (job->handled() != 1 || job->isFinished()) continue;
    const bool wasPrinting = job->printedTime() != 0;
    if (job->followPrintQueueUuid().empty() && !wasPrinting) continue;
    settled.push_back(job);
    if (job->followPrintQueueUuid().empty()) {
      job->markFinished();
      deleteDataFile(*job);
      job->setResultCode(JOB_RESULT_REMOVED);
      continue;
    }
    deleteDataFile(*job);
    if (wasPrinting) {
      job->markFinished();
      job->setResultCode(JOB_RESULT_REMOVED);
    } else {
      job->markPrintedAndFinished();
      job->setResultCode(JOB_RESULT_REQUEUED);
    }
  }
  return settled;
}

}  // namespace client
