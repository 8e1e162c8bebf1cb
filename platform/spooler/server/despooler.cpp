#include "despooler.h"

#include <errhandlingapi.h>
#include <platform/identity.h>
#include <platform/text.h>
#include <winspool.h>

#include <fstream>
#include <thread>
#include <vector>

#include "job_queue.h"
#include "monitor_host.h"
#include "printer_store.h"
#include "spooler_events.h"

namespace platform::spooler {
namespace {

// A monitor that takes no byte this many times in a row is taken as stuck.
constexpr int kMaxStalledWrites = 3;
constexpr size_t kChunk = 64 * 1024;

// The port as the worker holds it open.
class OpenPort {
 public:
  explicit OpenPort(std::u16string name) : name_(std::move(name)) {}
  ~OpenPort() { close(); }
  OpenPort(const OpenPort&) = delete;
  OpenPort& operator=(const OpenPort&) = delete;

  bool open() {
    if (handle_) return true;
    monitor_ = MonitorHost::instance().owner(name_);
    if (!monitor_ || !monitor_->openPort(name_, &handle_)) {
      handle_ = nullptr;
      monitor_.reset();
      return false;
    }
    return true;
  }
  void close() {
    if (handle_) monitor_->closePort(handle_);
    handle_ = nullptr;
    monitor_.reset();
  }
  Monitor& monitor() { return *monitor_; }
  HANDLE handle() const { return handle_; }

 private:
  std::u16string name_;
  std::shared_ptr<Monitor> monitor_;
  HANDLE handle_ = nullptr;
};

// Writes the spool file to the port, as it is spooled, until all of it is
// written, the job is stopped, or the port fails.
PassOutcome send(OpenPort& port, const Job& job) {
  auto& queue = JobQueue::instance();
  std::ifstream file(job.spoolFile, std::ios::binary);
  if (!file) return PassOutcome::kPortFailed;
  std::vector<BYTE> chunk(kChunk);
  uint64_t sent = 0;
  int stalled = 0;
  for (;;) {
    switch (queue.awaitData(job.record.id, sent)) {
      case SpoolData::kStop:
        return PassOutcome::kStopped;
      case SpoolData::kEnd:
        return PassOutcome::kPrinted;
      case SpoolData::kMore:
        break;
    }
    file.clear();
    file.seekg(static_cast<std::streamoff>(sent));
    file.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    const auto length = static_cast<DWORD>(file.gcount());
    if (length == 0) return PassOutcome::kPortFailed;  // the spooled bytes are not in the file
    DWORD offset = 0;
    while (offset < length) {
      if (!queue.mayWrite(job.record.id)) return PassOutcome::kStopped;
      DWORD written = 0;
      if (!port.monitor().writePort(port.handle(), chunk.data() + offset, length - offset, &written)) {
        // Whoever looks at the queue learns why the job is held in error.
        reportFailedPortWrite(job, GetLastError());
        return PassOutcome::kPortFailed;
      }
      if (written == 0 && ++stalled > kMaxStalledWrites) return PassOutcome::kPortFailed;
      if (written) stalled = 0;
      offset += std::min(written, length - offset);
    }
    sent += length;
  }
}

PassOutcome print(OpenPort& port, const Job& job) {
  // The monitor sees the submitter on its thread, as the user's own call.
  ScopedImpersonation as(job.submitter);
  if (!port.open()) return PassOutcome::kPortFailed;
  std::u16string document = job.record.document, datatype = job.record.datatype, outputFile = job.outputFile;
  DOC_INFO_1W doc{document.data(), outputFile.empty() ? nullptr : outputFile.data(), datatype.data()};
  // No lock is held here: the monitor calls back into the spooler.
  if (!port.monitor().startDocPort(port.handle(), job.record.printerName, job.record.id, &doc))
    return PassOutcome::kPortFailed;
  const PassOutcome outcome = send(port, job);
  port.monitor().endDocPort(port.handle());
  return outcome;
}

bool keepsPrintedJobs(const std::u16string& printer) {
  auto record = readPrinter(printer);
  return record && (record->attributes & PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS);
}

}  // namespace

Despooler& Despooler::instance() {
  static Despooler despooler;
  return despooler;
}

void Despooler::schedule(const std::u16string& port) {
  if (port.empty()) return;
  std::lock_guard lock(mutex_);
  if (stopping_ || workers_.count(upcase(port))) return;
  workers_[upcase(port)] = true;
  std::thread([this, port] { work(port); }).detach();
}

bool Despooler::isPortOpen(const std::u16string& port) {
  std::lock_guard lock(mutex_);
  return workers_.count(upcase(port)) > 0;
}

void Despooler::work(std::u16string name) {
  OpenPort port(name);
  auto& queue = JobQueue::instance();
  for (;;) {
    while (auto job = queue.nextFor(name)) {
      const PassOutcome outcome = print(port, *job);
      queue.passEnded(job->record.id, outcome, keepsPrintedJobs(job->record.printerName));
    }
    port.close();
    std::lock_guard lock(mutex_);
    // A job made ready after the last look has been scheduled while this
    // worker still counted as running: take it before leaving.
    if (!stopping_ && queue.hasPending(name)) continue;
    workers_.erase(upcase(name));
    workersEnded_.notify_all();
    return;
  }
}

void Despooler::shutdown() {
  JobQueue::instance().stop();
  std::unique_lock lock(mutex_);
  stopping_ = true;
  workersEnded_.wait(lock, [this] { return workers_.empty(); });
}

}  // namespace platform::spooler
