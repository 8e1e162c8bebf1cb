// The spooler's jobs: spooled by a printer handle into a spool file, held,
// controlled by SetJobW, and handed to the despooler one at a time per port.
#pragma once

#include <platform/identity.h>
#include <platform/spooler_jobs.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::spooler {

// A job's spool file, held open while the job spools, so that each piece
// of the document is one write rather than an open, a write and a close.
class SpoolFileWriter {
 public:
  // Creates the file empty, readable and writable by the spooler only.
  explicit SpoolFileWriter(const std::filesystem::path& file);
  ~SpoolFileWriter();
  SpoolFileWriter(const SpoolFileWriter&) = delete;
  SpoolFileWriter& operator=(const SpoolFileWriter&) = delete;
  bool isOpen() const { return fd_ >= 0; }
  bool append(std::span<const uint8_t> data);

 private:
  int fd_;
};

struct Job {
  JobRecord record;  // what GetJobW reports; position and time are filled when asked
  std::u16string port;
  std::u16string outputFile;  // DOC_INFO_1W pOutputFile, for the port monitor
  Identity submitter;
  std::filesystem::path spoolFile;
  std::shared_ptr<SpoolFileWriter> writer;  // while spooling
  bool restartRequested = false;  // a restart while printing: print it again after this pass
  // The printer starts printing after the last page is spooled
  // (PRINTER_ATTRIBUTE_QUEUED); otherwise the job prints while it spools.
  bool printWhenSpooled = false;
  std::chrono::steady_clock::time_point retryAt{};
  std::chrono::steady_clock::time_point printingSince{};
};

// What a printing pass finds past the bytes it has sent.
enum class SpoolData {
  kMore,  // more bytes are spooled
  kEnd,   // the document is complete and all of it was read
  kStop,  // the pass is to stop (deleted, restarted, shut down)
};

// How a despooled pass ended.
enum class PassOutcome {
  kPrinted,     // every byte went to the port
  kStopped,     // deleted or restarted while printing
  kPortFailed,  // StartDocPort, WritePort or the port itself failed: try again later
};

class JobQueue {
 public:
  static JobQueue& instance();

  // The folder of the spool files, C:\Windows\System32\spool\PRINTERS.
  static std::filesystem::path spoolFolder();

  // At spooler start: job ids go on from where the last run left them, so
  // that a client that remembers ids never takes a new job for an old one;
  // spool files of that run's jobs (which did not outlive it) are removed.
  void start();
  // A new job, spooling; its spool file is created. 0 with *error when the
  // file cannot be made.
  DWORD create(Job job, DWORD* error);
  DWORD write(DWORD id, std::span<const uint8_t> data);  // ERROR_PRINT_CANCELLED for a deleted job
  void addPage(DWORD id);
  // Spooling ends: the job is ready to print (or gone when it was deleted
  // while spooling).
  void endDocument(DWORD id);
  void abort(DWORD id);
  // Deletes every job of the printer (SetPrinterW's purge); jobs that are
  // printing end after their current write.
  void purge(const std::u16string& printer);
  // A printer was paused or resumed: its jobs wait, or may go again.
  void printerStateChanged();

  std::optional<JobRecord> get(const std::u16string& printer, DWORD id);
  std::vector<JobRecord> ofPrinter(const std::u16string& printer);
  // A JOB_CONTROL_* command from `caller`; ERROR_INVALID_PARAMETER for an
  // unknown job or command, ERROR_ACCESS_DENIED for another user's job.
  DWORD control(const std::u16string& printer, DWORD id, DWORD command, uint32_t callerUid);

  // For the despooler: waits for the next job of the port that may print
  // now and marks it printing; nothing when the port has no job that could
  // print without a change (all paused, spooling or done) or at shutdown.
  std::optional<Job> nextFor(const std::u16string& port);
  bool hasPending(const std::u16string& port);
  // Before each write of a pass: waits while the job is paused; false when
  // the pass is to stop (deleted, restarted, shut down).
  bool mayWrite(DWORD id);
  // Before each read of a pass: waits until bytes past `offset` are
  // spooled or the document is complete.
  SpoolData awaitData(DWORD id, uint64_t offset);
  void passEnded(DWORD id, PassOutcome outcome, bool keepPrinted);
  void setRetryInterval(std::chrono::milliseconds interval) { retryInterval_ = interval; }
  void stop();

 private:
  bool isPending(const Job& job) const;
  bool isReady(const Job& job, std::chrono::steady_clock::time_point now) const;
  void removeLocked(std::map<DWORD, Job>::iterator it);
  static std::filesystem::path nextIdFile();
  // Tells the job's watchers of a change (PRINTER_CHANGE_*) and its status.
  void announce(const Job& job, DWORD change);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<DWORD, Job> jobs_;
  DWORD nextId_ = 1;
  bool stopping_ = false;
  std::chrono::milliseconds retryInterval_{5000};
};

}  // namespace platform::spooler
