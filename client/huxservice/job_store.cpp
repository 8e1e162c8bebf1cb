#include "client/huxservice/job_store.h"

#include <stdexcept>
#include <vector>

#include "common/file_helpers.h"
#include "common/product.h"
#include "common/string_helpers.h"

namespace client {

namespace {

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() {
    if (valid()) CloseHandle(handle_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  bool close() {
    const bool ok = CloseHandle(handle_) != FALSE;
    handle_ = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE handle_;
};

bool writeAll(HANDLE file, const void* data, size_t size) {
  DWORD written = 0;
  return WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
}

bool readAll(HANDLE file, void* data, size_t size) {
  DWORD got = 0;
  return ReadFile(file, data, static_cast<DWORD>(size), &got, nullptr) && got == size;
}

bool writeRecords(HANDLE file, const JobList& jobs, const JobStoreProgress& progress) {
  std::vector<uint8_t> out;
  size_t written = 0;
  for (const auto& job : jobs) {
    const std::vector<uint8_t> form = job->serialize();
    const uint32_t size = static_cast<uint32_t>(form.size());
    const uint8_t header[4] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                               static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
    out.assign(header, header + 4);
    out.insert(out.end(), form.begin(), form.end());
    if (!writeAll(file, out.data(), out.size())) return false;
    if (progress) progress(++written);
  }
  return true;
}

// Reads records until the end, or until one is cut off or refused.
size_t readRecords(HANDLE file, JobList& jobs) {
  LARGE_INTEGER fileSize{};
  if (!GetFileSizeEx(file, &fileSize)) return 0;
  uint64_t left = static_cast<uint64_t>(fileSize.QuadPart);
  size_t loaded = 0;
  std::vector<uint8_t> record;
  while (left >= 4) {
    uint8_t header[4];
    if (!readAll(file, header, 4)) break;
    left -= 4;
    const uint32_t size = header[0] | (header[1] << 8) | (header[2] << 16) | (static_cast<uint32_t>(header[3]) << 24);
    // A size beyond the file's end is a damaged store, not a record to
    // allocate for.
    if (size > left) break;
    record.resize(size);
    if (!readAll(file, record.data(), size)) break;
    left -= size;
    auto job = std::make_shared<CPrintJob>();
    if (!job->deserialize(record.data(), size)) break;
    jobs.push_back(std::move(job));
    ++loaded;
  }
  return loaded;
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
    return false;
  }
  if (jobs.empty()) return deleteFileIfExists(store);

  FileHandle file(CreateFileW(saving.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return false;
  const bool written = writeRecords(file.get(), jobs, progress) && FlushFileBuffers(file.get());
  if (!file.close() || !written) {
    DeleteFileW(saving.c_str());
    return false;
  }
  if (!MoveFileExW(saving.c_str(), store.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(saving.c_str());
    return false;
  }
  return true;
}

size_t loadJobList(JobList& jobs, const std::string& jobDataFolder) {
  std::u16string store, loading, saving;
  try {
    store = jobStorePath(jobDataFolder, kJobStoreSuffix);
    loading = jobStorePath(jobDataFolder, kJobStoreLoadingSuffix);
    saving = jobStorePath(jobDataFolder, kJobStoreSavingSuffix);
  } catch (const std::range_error&) {
    return 0;
  }
  // Left by a load or a save that was cut short: neither is a whole store.
  deleteFileIfExists(loading);
  deleteFileIfExists(saving);
  if (!fileExists(store)) return 0;
  if (!MoveFileW(store.c_str(), loading.c_str())) return 0;

  size_t loaded = 0;
  {
    FileHandle file(CreateFileW(loading.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.valid()) loaded = readRecords(file.get(), jobs);
  }
  DeleteFileW(loading.c_str());
  return loaded;
}

namespace {

void deleteDataFile(const CPrintJob& job) {
  if (!job.dataFilePath().empty()) deleteFileIfExists(job.dataFilePath());
}

}  // namespace

void settleJobsAfterRestart(JobList& jobs) {
  for (const auto& job : jobs) {
    if (job->handled() != 1 || job->isFinished()) continue;
    const bool wasPrinting = job->printedTime() != 0;
    if (job->followPrintQueueUuid().empty()) {
      if (!wasPrinting) continue;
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
}

}  // namespace client
