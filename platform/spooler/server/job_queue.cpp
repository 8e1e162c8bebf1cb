/*
 * Keeps the jobs in one map, ordered by id, under one mutex, with one condition variable that
 * wakes those waiting for a change. The submitting side takes a job through create, write and
 * endDocument or abort; a printing pass takes it through nextFor, mayWrite, awaitData and
 * passEnded, and the two may overlap. A job in use by either side is usually only flagged
 * JOB_STATUS_DELETING, and endDocument or passEnded then removes it. Despooler is called only
 * after the mutex is released, Notifications while it is held.
 */
#include "job_queue.h"

#include "printer_store.h"

#include <platform/machine_root.h>
#include <platform/paths.h>
#include <platform/text.h>
#include <sysinfoapi_time.h>
#include <winerror.h>
#include <winspool.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <set>

#include "despooler.h"
#include "notifications.h"

namespace platform::spooler {

// A document is its submitter's: only the spooler reads it back.
SpoolFileWriter::SpoolFileWriter(const std::filesystem::path& file)
    : fd_(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600)) {
  if (fd_ >= 0) ::fchmod(fd_, 0600);  // a file left from before keeps no wider mode
}

SpoolFileWriter::~SpoolFileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

bool SpoolFileWriter::append(std::span<const uint8_t> data) {
  // A short write goes on with the rest: of 10 bytes with 4 written, the next turn writes the last
  // 6. A signal before any byte was written is retried; empty data succeeds without a write.
  while (!data.empty()) {
    const ssize_t written = ::write(fd_, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data = data.subspan(static_cast<size_t>(written));
  }
  return true;
}
namespace {

using Clock = std::chrono::steady_clock;

// States in which a job waits for something other than the despooler.
constexpr DWORD kNotPrintable =
    JOB_STATUS_PAUSED | JOB_STATUS_PRINTING | JOB_STATUS_DELETING | JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE;

bool sameJobOf(const Job& job, const std::u16string& printer) { return equalsNoCase(job.record.printerName, printer); }

}  // namespace

JobQueue& JobQueue::instance() {
  static JobQueue queue;
  return queue;
}

std::filesystem::path JobQueue::spoolFolder() { return *hostPath(u"C:\\Windows\\System32\\spool\\PRINTERS"); }

std::filesystem::path JobQueue::nextIdFile() { return stateFolder("spooler") / "next-job-id"; }

// A missing or unreadable id file, or a 0 in it, leaves the counter at its initial 1. Only names
// made of digits are removed: 00012.SPL goes, a12.SPL stays. A folder that cannot be opened gives
// an empty loop.
void JobQueue::start() {
  std::lock_guard lock(mutex_);
  std::ifstream saved(nextIdFile());
  DWORD next = 0;
  if (saved >> next && next > 0) nextId_ = next;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(spoolFolder(), ec)) {
    const std::string stem = entry.path().stem().string();
    if (entry.path().extension() == ".SPL" && !stem.empty() &&
        stem.find_first_not_of("0123456789") == std::string::npos)
      std::filesystem::remove(entry.path(), ec);
  }
}

DWORD JobQueue::create(Job job, DWORD* error) {
  std::error_code ec;
  std::filesystem::create_directories(spoolFolder(), ec);
  std::unique_lock lock(mutex_);
  const DWORD id = nextId_++;
  // 0 is what create returns on failure, so 4294967295 is followed by 1.
  if (nextId_ == 0) nextId_ = 1;  // ids are never 0
  // Saved before the spool file is opened: an id is used up even when create then fails.
  std::ofstream(nextIdFile(), std::ios::trunc) << nextId_;
  char name[32];
  // Padded to at least five digits: 42 gives 00042.SPL, 123456 gives 123456.SPL.
  std::snprintf(name, sizeof name, "%05u.SPL", id);
  job.spoolFile = spoolFolder() / name;
  job.writer = std::make_shared<SpoolFileWriter>(job.spoolFile);
  if (!job.writer->isOpen()) {
    *error = ERROR_ACCESS_DENIED;
    return 0;
  }
  job.record.id = id;
  job.record.status = JOB_STATUS_SPOOLING;
  GetSystemTime(&job.record.submitted);
  // The announcement and the port are taken from the job before it is moved into the map.
  announce(job, PRINTER_CHANGE_ADD_JOB);
  // A job that must be spooled first passes an empty port here; endDocument schedules its real
  // one.
  const std::u16string port = job.printWhenSpooled ? u"" : job.port;
  jobs_.emplace(id, std::move(job));
  changed_.notify_all();
  lock.unlock();
  Despooler::instance().schedule(port);  // it may print while it spools
  return id;
}

// Appends outside the mutex, so that slow disk writes do not hold up the other jobs.
DWORD JobQueue::write(DWORD id, std::span<const uint8_t> data) {
  std::unique_lock lock(mutex_);
  auto it = jobs_.find(id);
  if (it == jobs_.end() || (it->second.record.status & JOB_STATUS_DELETING) || !it->second.writer)
    return ERROR_PRINT_CANCELLED;
  // This copy keeps the file open while the mutex is released, even if the job is removed
  // meanwhile.
  const auto writer = it->second.writer;
  lock.unlock();
  // Only the submitting handle writes a spooling job, so the file needs no
  // lock of its own.
  if (!writer->append(data)) return ERROR_DISK_FULL;
  lock.lock();
  // Looked up again, because the job may have been erased during the write and the old iterator
  // with it.
  it = jobs_.find(id);
  if (it == jobs_.end()) return ERROR_PRINT_CANCELLED;
  // The size grows only once the bytes are in the file; awaitData relies on it to tell a pass what
  // it can read.
  it->second.record.size += static_cast<DWORD>(data.size());
  announce(it->second, PRINTER_CHANGE_WRITE_JOB);
  changed_.notify_all();  // a pass may wait for these bytes
  return ERROR_SUCCESS;
}

void JobQueue::addPage(DWORD id) {
  std::lock_guard lock(mutex_);
  if (auto it = jobs_.find(id); it != jobs_.end()) ++it->second.record.totalPages;
}

void JobQueue::endDocument(DWORD id) {
  std::u16string port;
  {
    std::lock_guard lock(mutex_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return;
    // Removed even if a pass is still printing it: mayWrite and awaitData stop on an id that is
    // gone, and passEnded ignores it.
    if (it->second.record.status & JOB_STATUS_DELETING) {
      removeLocked(it);
      return;
    }
    it->second.record.status &= ~JOB_STATUS_SPOOLING;
    // Drops the queue's hold on the file, which closes when the last copy of the pointer goes.
    it->second.writer.reset();
    announce(it->second, PRINTER_CHANGE_SET_JOB);
    port = it->second.port;
    changed_.notify_all();
  }
  Despooler::instance().schedule(port);
}

// Unlike purge, removes a job that is still spooling at once, since its document ends with this
// call. Only a running pass delays the removal, until passEnded.
void JobQueue::abort(DWORD id) {
  std::lock_guard lock(mutex_);
  if (auto it = jobs_.find(id); it != jobs_.end()) {
    if (it->second.record.status & JOB_STATUS_PRINTING) {
      it->second.record.status |= JOB_STATUS_DELETING;  // the pass waiting for its bytes stops
      announce(it->second, PRINTER_CHANGE_SET_JOB);
      changed_.notify_all();
    } else {
      removeLocked(it);
    }
  }
}

void JobQueue::purge(const std::u16string& printer) {
  std::lock_guard lock(mutex_);
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    // Taken first, because removeLocked erases the element and invalidates its iterator.
    auto next = std::next(it);
    if (sameJobOf(it->second, printer)) {
      if (it->second.record.status & (JOB_STATUS_PRINTING | JOB_STATUS_SPOOLING)) {
        it->second.record.status |= JOB_STATUS_DELETING;
        announce(it->second, PRINTER_CHANGE_SET_JOB);
      } else {
        removeLocked(it);
      }
    }
    it = next;
  }
  changed_.notify_all();
}

// Goes through ofPrinter so that position and time are filled in; an id that belongs to another
// printer is not found.
std::optional<JobRecord> JobQueue::get(const std::u16string& printer, DWORD id) {
  for (auto& job : ofPrinter(printer))
    if (job.id == id) return job;
  return std::nullopt;
}

std::vector<JobRecord> JobQueue::ofPrinter(const std::u16string& printer) {
  std::lock_guard lock(mutex_);
  std::vector<JobRecord> records;
  const auto now = Clock::now();
  for (const auto& [id, job] : jobs_) {
    if (!sameJobOf(job, printer)) continue;
    JobRecord record = job.record;
    // Counted from 1 among this printer's jobs in id order: if it has jobs 3 and 9 and job 5 is
    // another printer's, job 9 is at position 2.
    record.position = static_cast<DWORD>(records.size() + 1);
    if (record.status & JOB_STATUS_PRINTING)
      record.time =
          static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(now - job.printingSince).count());
    records.push_back(std::move(record));
  }
  return records;
}

DWORD JobQueue::control(const std::u16string& printer, DWORD id, DWORD command, uint32_t callerUid) {
  std::u16string port;
  {
    std::lock_guard lock(mutex_);
    auto it = jobs_.find(id);
    // A job of another printer is reported like an unknown one, before the caller's rights are
    // looked at.
    if (it == jobs_.end() || !sameJobOf(it->second, printer)) return ERROR_INVALID_PARAMETER;
    Job& job = it->second;
    // Uid 0 may control any job, other callers only those they submitted.
    if (callerUid != 0 && callerUid != job.submitter.uid) return ERROR_ACCESS_DENIED;
    DWORD& status = job.record.status;
    switch (command) {
      case JOB_CONTROL_PAUSE:
        status |= JOB_STATUS_PAUSED;
        break;
      case JOB_CONTROL_RESUME:
        status &= ~JOB_STATUS_PAUSED;
        break;
      case JOB_CONTROL_RESTART:
        // A running pass is told to stop through mayWrite and awaitData, and passEnded makes the
        // job ready again. Otherwise the finished states, which keep a job from printing, are
        // cleared here and a pending retry delay is dropped.
        if (status & JOB_STATUS_PRINTING) {
          job.restartRequested = true;
        } else {
          status &= ~(JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE | JOB_STATUS_ERROR);
          job.retryAt = {};
        }
        status |= JOB_STATUS_RESTART;
        break;
      case JOB_CONTROL_CANCEL:
      case JOB_CONTROL_DELETE:
        if (status & (JOB_STATUS_PRINTING | JOB_STATUS_SPOOLING)) {
          status |= JOB_STATUS_DELETING;  // ended by the pass or the document
          announce(job, PRINTER_CHANGE_SET_JOB);
        } else {
          removeLocked(it);
        }
        changed_.notify_all();
        // Returns here because removeLocked may have erased the job, leaving job and status
        // dangling for the code after the switch.
        return ERROR_SUCCESS;
      case JOB_CONTROL_SENT_TO_PRINTER:
        status |= JOB_STATUS_COMPLETE;
        break;
      case JOB_CONTROL_LAST_PAGE_EJECTED:
        status |= JOB_STATUS_PRINTED;
        break;
      default:
        return ERROR_INVALID_PARAMETER;
    }
    port = job.port;
    announce(job, PRINTER_CHANGE_SET_JOB);
    changed_.notify_all();
  }
  Despooler::instance().schedule(port);
  return ERROR_SUCCESS;
}

// Whether the job could print without a further change; the retry delay is left to isReady. The
// caller holds the mutex. A printer that cannot be read does not hold its jobs back.
bool JobQueue::isPending(const Job& job) const {
  if (job.printWhenSpooled && (job.record.status & JOB_STATUS_SPOOLING)) return false;
  if (job.record.status & kNotPrintable) return false;
  // A paused printer holds its jobs.
  const auto printer = readPrinter(job.record.printerName);
  return !printer || !(printer->status & PRINTER_STATUS_PAUSED);
}

void JobQueue::printerStateChanged() {
  // Gathers the ports of all jobs, whatever their printer, and schedules them once the mutex is
  // free.
  std::set<std::u16string> ports;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, job] : jobs_) ports.insert(job.port);
    changed_.notify_all();
  }
  // A port whose worker ended while its printer was paused needs a new one.
  for (const auto& port : ports) Despooler::instance().schedule(port);
}

bool JobQueue::isReady(const Job& job, Clock::time_point now) const { return isPending(job) && job.retryAt <= now; }

// Takes the ready job with the lowest id. If jobs are pending but all wait for a retry, say in 2 s
// and 5 s, it sleeps until the 2 s one is due or something changes, then scans again.
std::optional<Job> JobQueue::nextFor(const std::u16string& port) {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const auto now = Clock::now();
    auto earliest = Clock::time_point::max();
    for (auto& [id, job] : jobs_) {
      if (!equalsNoCase(job.port, port) || !isPending(job)) continue;
      if (isReady(job, now)) {
        // Marked under the same lock as the choice, so no other caller can take the job as well.
        job.record.status = (job.record.status | JOB_STATUS_PRINTING) & ~(JOB_STATUS_ERROR | JOB_STATUS_RESTART);
        job.printingSince = now;
        announce(job, PRINTER_CHANGE_SET_JOB);
        // The pass gets a copy; it learns of later changes by asking with the id.
        return job;
      }
      earliest = std::min(earliest, job.retryAt);
    }
    // No pending job set a time, so there is nothing to wait for.
    if (earliest == Clock::time_point::max()) return std::nullopt;
    changed_.wait_until(lock, earliest);
  }
  return std::nullopt;
}

// Counts jobs still waiting for their retry time, too.
bool JobQueue::hasPending(const std::u16string& port) {
  std::lock_guard lock(mutex_);
  for (const auto& [id, job] : jobs_)
    if (equalsNoCase(job.port, port) && isPending(job)) return true;
  return false;
}

bool JobQueue::mayWrite(DWORD id) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Looked up anew after each wait, since the job may have been erased during it.
    auto it = jobs_.find(id);
    if (stopping_ || it == jobs_.end()) return false;
    const Job& job = it->second;
    // Tested before the pause, so that a paused job can still be deleted or restarted.
    if ((job.record.status & JOB_STATUS_DELETING) || job.restartRequested) return false;
    if (!(job.record.status & JOB_STATUS_PAUSED)) return true;
    changed_.wait(lock);
  }
}

SpoolData JobQueue::awaitData(DWORD id, uint64_t offset) {
  std::unique_lock lock(mutex_);
  for (;;) {
    auto it = jobs_.find(id);
    if (stopping_ || it == jobs_.end()) return SpoolData::kStop;
    const Job& job = it->second;
    if ((job.record.status & JOB_STATUS_DELETING) || job.restartRequested) return SpoolData::kStop;
    // Bytes come before the end of the document: with 100 bytes spooled, offset 60 gives kMore
    // even when spooling is over. At offset 100 it waits while the job spools and gives kEnd
    // afterwards.
    if (job.record.size > offset) return SpoolData::kMore;
    if (!(job.record.status & JOB_STATUS_SPOOLING)) return SpoolData::kEnd;
    changed_.wait(lock);
  }
}

// The first case that applies decides: deletion, then restart, then failure, then pause, and only
// then is the job printed. A job that is gone is ignored.
void JobQueue::passEnded(DWORD id, PassOutcome outcome, bool keepPrinted) {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return;
  Job& job = it->second;
  DWORD& status = job.record.status;
  status &= ~JOB_STATUS_PRINTING;
  if (status & JOB_STATUS_DELETING) {
    removeLocked(it);
    return;
  } else if (job.restartRequested) {
    job.restartRequested = false;
    // A zero time makes the job ready at once, whatever the outcome of the pass.
    job.retryAt = {};
  } else if (outcome == PassOutcome::kPortFailed || outcome == PassOutcome::kStopped) {
    // JOB_STATUS_ERROR does not keep a job from printing, so nextFor takes it again once the
    // interval is over. A pass stopped with neither flag set, as by stop(), lands here too.
    status |= JOB_STATUS_ERROR;
    job.retryAt = Clock::now() + retryInterval_;
  } else if (status & JOB_STATUS_PAUSED) {
    // The monitor paused it while printing: it stays for whoever resumes it.
  } else {
    status |= JOB_STATUS_PRINTED;
    job.record.pagesPrinted = job.record.totalPages;
    if (!keepPrinted) {
      removeLocked(it);
      return;
    }
  }
  announce(job, PRINTER_CHANGE_SET_JOB);
  changed_.notify_all();
}

// Wakes every waiter: nextFor then gives nothing, mayWrite false and awaitData kStop.
void JobQueue::stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  changed_.notify_all();
}

// Called with the mutex held, which is not recursive: a call back into the queue from the
// notification would deadlock.
void JobQueue::announce(const Job& job, DWORD change) {
  Notifications::instance().jobChanged(job.record.printerName, job.record.id, job.record.status, change);
}

// The caller holds the mutex and must not use the iterator or references to the job afterwards.
// The change is announced while the record still exists; a failure to remove the file is ignored.
void JobQueue::removeLocked(std::map<DWORD, Job>::iterator it) {
  Job& job = it->second;
  job.record.status |= JOB_STATUS_DELETED;
  announce(job, PRINTER_CHANGE_DELETE_JOB);
  std::error_code ec;
  std::filesystem::remove(it->second.spoolFile, ec);
  jobs_.erase(it);
  changed_.notify_all();
}

}  // namespace platform::spooler
