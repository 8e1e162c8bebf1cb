// Jobs made from a request or from a held job file that the job list does
// not know, and the start-up scan of the spool folder for such files.
#include <algorithm>
#include <stdexcept>

#include "client/huxservice/chux_service.h"
#include "common/file_helpers.h"
#include "common/scoped_handle.h"
#include "common/string_helpers.h"
#include "common/trans/plain_name.h"

namespace client {
namespace {

// Both held suffixes have this length; the name before them is the UUID.
constexpr size_t kHeldSuffixLength = 10;
static_assert(std::char_traits<char16_t>::length(kHeldJobSuffix) == kHeldSuffixLength);
static_assert(std::char_traits<char16_t>::length(kDivertedJobSuffix) == kHeldSuffixLength);

bool isHeldJobFileName(const std::u16string& name) {
  return name.find(kDivertedJobSuffix) != std::u16string::npos || name.find(kHeldJobSuffix) != std::u16string::npos;
}

}  // namespace

std::shared_ptr<CPrintJob> CHUXService::createJob(const std::u16string& userName, const std::u16string& document,
                                                  const std::string& serverAddress, uint16_t serverPort,
                                                  const std::u16string& dataFilePath, const std::string& serverJobUuid,
                                                  uint8_t exemptFromServerTimeout) {
  auto job = std::make_shared<CPrintJob>(userName, document, serverAddress, serverPort, exemptFromServerTimeout);
  ScopedServiceLock lock(jobListLock());
  jobs_.push_back(job);
  job->setDataFilePath(dataFilePath);
  job->setServerJobUuid(serverJobUuid);
  storeJob(*job);
  return job;
}

int CHUXService::findJobIndex(const std::shared_ptr<CPrintJob>& job) {
  ScopedServiceLock lock(jobListLock());
  const auto found = std::find(jobs_.begin(), jobs_.end(), job);
  return found == jobs_.end() ? -1 : static_cast<int>(found - jobs_.begin());
}

std::shared_ptr<CPrintJob> CHUXService::jobAt(size_t index) {
  ScopedServiceLock lock(jobListLock());
  return index < jobs_.size() ? jobs_[index] : nullptr;
}

std::shared_ptr<CPrintJob> CHUXService::findJobByUuid(const std::string& serverJobUuid) {
  // An empty id names no job: a job still being registered has none yet.
  if (serverJobUuid.empty()) return nullptr;
  ScopedServiceLock lock(jobListLock());
  for (const auto& job : jobs_)
    if (job->serverJobUuid() == serverJobUuid) return job;
  return nullptr;
}

bool CHUXService::ensureJobForUuid(const std::string& serverJobUuid) {
  ScopedServiceLock lock(jobListLock());
  if (findJobByUuid(serverJobUuid)) return true;
  std::u16string name;
  try {
    name = utf8ToWide(serverJobUuid);
  } catch (const std::range_error&) {
    return false;
  }
  if (!trans::isPlainName(name)) return false;
  for (const char16_t* suffix : {kDivertedJobSuffix, kHeldJobSuffix}) {
    const std::u16string path = spoolFolder_ + u"\\" + name + suffix;
    if (!isPlainFile(path)) continue;  // a link would hold another file
    createJob(u"", u"", settings_.serverAddress, settings_.serverPort, path, serverJobUuid, 1);
    return true;
  }
  return false;
}

// A crash between a job's file taking its held name and the job's record
// taking it leaves the record with the old name: the record holds the
// server's job UUID already, and the file is found by it.
void CHUXService::followRenamedDataFiles() {
  ScopedServiceLock lock(jobListLock());
  for (const auto& job : jobs_) {
    if (job->serverJobUuid().empty() || job->hasSpoolerJob() || job->dataFilePath().empty() ||
        fileExists(job->dataFilePath()))
      continue;
    std::u16string name;
    try {
      name = utf8ToWide(job->serverJobUuid());
    } catch (const std::range_error&) {
      continue;
    }
    const std::u16string held = spoolFolder_ + u"\\" + name + kHeldJobSuffix;
    if (!trans::isPlainName(name) || !isPlainFile(held)) continue;
    job->setDataFilePath(held);
    storeChangedJob(*job);
  }
}

void CHUXService::scanJobFolder() {
  followRenamedDataFiles();
  WIN32_FIND_DATAW entry{};
  const std::u16string pattern = spoolFolder_ + u"\\*";
  const ScopedFindHandle listing(FindFirstFileW(pattern.c_str(), &entry));
  if (!listing) return;
  do {
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::u16string name = entry.cFileName;
    if (!isHeldJobFileName(name) || name.size() - kHeldSuffixLength > trans::kMaxPlainNameLength) continue;
    try {
      ensureJobForUuid(wideToUtf8(name.substr(0, name.size() - kHeldSuffixLength)));
    } catch (const std::range_error&) {
      // A name that is not text names no job.
    }
  } while (FindNextFileW(listing.get(), &entry));
}

}  // namespace client
