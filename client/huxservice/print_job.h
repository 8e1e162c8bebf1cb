// One print job that the service holds: a job a port monitor captured into a
// spool file, or a paused job of a hooked printer that still sits in the
// spooler. The record carries the job's spooler information, its data file,
// its queue and server, the printer it goes to, the server's job UUID, its
// timers and its outcome, and has the serialised form the job store keeps.
//
// A record has no lock of its own: the service guards its job list and the
// jobs in it with the job list lock.
//
// A held job's states. A job is in one state at a time, read from its
// fields; every move below is made under the job list lock, through the
// function named, and is then stored (ScopedJobChange, storeChangedJob).
//
//   Registering  serverJobUuid empty, handled 0, not finished. The job is
//                listed; its print request is on its way to the server or
//                went unanswered, and its server timer runs.
//                -> Held        takeServerJob(uuid): the server took it and
//                               the spool-done report went out.
//                -> Decided     markHandled() or markPrinted(): no server
//                               kept it, so the redundancy rules decide.
//   Held         serverJobUuid set, printing 0, deleting 0, not finished.
//                The job waits for its release at a printer.
//                -> Printing    beginPrinting(): a release started a print
//                               worker, or it prints to its own printer.
//                -> Registering dropServerJob(): the spool-done report
//                               failed, so no server holds it.
//   Printing     printing 1, deleting 0. A worker sends the data; a second
//                release is refused.
//                -> Held        endPrinting(): the send ended and the job
//                               is kept for another release.
//                -> Deleting    beginDeleting(): a DELETE_JOB or the
//                               server's check removed it meanwhile.
//                -> Finished    markFinished() before endPrinting(): the
//                               worker sent it for good.
//   Deleting     printing 1, deleting 1. The send stops after the block in
//                hand, and its worker takes the job out of the list
//                (removeJob) instead of calling endPrinting().
//   Decided      handled 1, not finished. The redundancy rules chose for
//                the job: a follow-print choice offered (a fresh
//                serverJobUuid, followPrintQueueUuid set, printedTime 0)
//                or printing begun (printedTime set).
//                -> Printing    beginPrinting(): the choice was answered.
//                -> Finished    markFinished() or markPrintedAndFinished().
//   Finished     finishedTime set. Printed or given up by the service; its
//                data file is gone, and the record stays listed for the
//                redundancy synchronisation until the job is removed.
//
// Any state but Deleting leaves for good by removeJob (job_intake.h).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/printer_job_blob.h"

namespace client {

// Outcome of a job that the service printed or dropped on its own.
enum JobResultCode : uint8_t {
  JOB_RESULT_PRINTED = 0,           // sent to the printer, or a hooked job released
  JOB_RESULT_CANCELLED = 1,         // the user cancelled the follow-print choice
  JOB_RESULT_REQUEUED = 2,          // stopped while a choice was open, nothing printed
  JOB_RESULT_RELEASE_FAILED = 3,    // a hooked job could not be released, or no choice offered
  JOB_RESULT_CONNECTION_FAILED = 4,  // the printer could not be reached
  JOB_RESULT_SEND_FAILED = 5,       // sending to the printer failed
  JOB_RESULT_REMOVED = 6,           // stopped while the job was printing locally
};

// Suffixes of the job files in the spool folder.
inline constexpr char16_t kReceivedJobSuffix[] = u".velmora.2";  // named with a fresh UUID
inline constexpr char16_t kHeldJobSuffix[] = u".velmora.x";      // named with the server job UUID
inline constexpr char16_t kDivertedJobSuffix[] = u".velmora.h";  // a held job written by the divert

// The format number that leads every serialised record.
inline constexpr uint32_t kPrintJobFormat = 8;

// The service's set of spooler job ids it has taken over. The service owns
// it with a lock of its own; an id leaves it when its job is released.
class SeenSpoolerJobs {
 public:
  virtual ~SeenSpoolerJobs() = default;
  virtual void forget(DWORD spoolerJobId) = 0;
};

class CPrintJob {
 public:
  // An empty job: texts empty, numbers 0, no spooler job, the age clock
  // started now.
  CPrintJob();
  // A job made from a request (test prints, recreated jobs).
  CPrintJob(const std::u16string& userName, const std::u16string& document, const std::string& serverAddress,
            uint16_t serverPort, uint8_t exemptFromServerTimeout);

  // The serialised form. requiredSize always receives its size; false, with
  // nothing written, when the capacity is smaller.
  bool serialize(BYTE* buffer, DWORD capacity, DWORD* requiredSize) const;
  std::vector<uint8_t> serialize() const;
  // Reads a serialised form within its size. False for a format number other
  // than 8, a field past the end, an odd wide-text length or a malformed
  // blob; the job is then left as it was. The fields that are not
  // stored read as 0, but exemptFromServerTimeout is set: a job that comes
  // back from the store never times out waiting for its server.
  bool deserialize(const BYTE* record, DWORD size);

  // The spooler information from a job-information blob; false when the
  // blob is malformed (the record is then cleared).
  bool setJobInfo(const BYTE* blob, DWORD size);
  // A deep copy of the printer's and the job's information.
  void getJobInfoBlob(const PRINTER_INFO_2W& printer, const JOB_INFO_2W& job);
  const PrinterJobInfo& jobInfo() const { return jobInfo_; }
  // The printer the job goes to, as its spooler information names it.
  void setPrinterName(const std::u16string& printerName);

  // Moves a received spool file to a fresh "UUID.velmora.2" name in the spool
  // folder (never over an existing file). On failure the file stays where it
  // was and dataFilePath is unchanged.
  bool jobRenameSpooledFileWhenRecieved(const std::u16string& spoolFolder, const std::u16string& spoolFile);
  // Moves the data file to "serverJobUuid.velmora.x" in the spool folder.
  // The server job UUID must be one plain name; when it is not, or the move
  // fails, the job keeps its old path, so that it never points at a file
  // that is not there. True when the data file now has its held name.
  bool renameDataFileToJobUuid(const std::u16string& spoolFolder);

  // Resumes the paused spooler job and polls its position every
  // pollMilliseconds until it is done or its printer no longer opens. In
  // every case the id leaves the seen set and the job has no spooler job
  // afterwards. False when the printer does not open or the resume fails.
  bool releaseSpoolerJob(SeenSpoolerJobs& seen, DWORD pollMilliseconds = 100);
  // 1 while the spooler job waits or prints; 0 when it is printed, complete,
  // deleted or no longer listed; -1 when the printer does not open or its
  // jobs cannot be listed.
  int getSpoolerJobPosition() const;

  // The moves between the states at the top of this file.
  void takeServerJob(const std::string& serverJobUuid) { serverJobUuid_ = serverJobUuid; }
  void dropServerJob() { serverJobUuid_.clear(); }
  void beginPrinting() { setPrinting(1); }
  void endPrinting() { setPrinting(0); }
  void beginDeleting() { setDeleting(1); }
  void markPrinted();             // printedTime now, handled
  void markFinished();            // finishedTime now
  void markPrintedAndFinished();  // both times now, handled unchanged
  void markHandled() { handled_ = 1; }
  bool isFinished() const { return finishedTime_ != 0; }
  bool hasSpoolerJob() const { return spoolerJobId_ != -1; }

  void startServerTimer(uint32_t seconds);    // both timers now, print time-out = seconds
  void restartServerTimer(uint32_t seconds);  // server timer now, override = seconds
  void clearServerTimer() { serverTimerStart_ = 0; }
  void clearTimers() { serverTimerStart_ = printTimerStart_ = 0; }
  bool isServerTimeoutExpired(uint32_t seconds) const;
  // True, and the age clock restarted, when more than the seconds have
  // passed since it last started.
  bool checkAge(uint32_t seconds);

  // Values of the job's spooler information; 0 or empty when missing.
  uint16_t paperSize() const;
  uint16_t copies() const;
  uint8_t color() const;
  uint8_t duplex() const;
  uint16_t totalPages() const { return static_cast<uint16_t>(jobInfo_.job.TotalPages); }
  DWORD spoolerSize() const { return jobInfo_.job.Size; }
  std::u16string userName() const { return text(jobInfo_.job.pUserName); }
  std::u16string document() const { return text(jobInfo_.job.pDocument); }
  std::u16string machineName() const { return text(jobInfo_.job.pMachineName); }
  std::u16string notifyName() const { return text(jobInfo_.job.pNotifyName); }
  std::u16string printerName() const { return text(jobInfo_.job.pPrinterName); }

  // Setting the queue also reads whether it is a follow-print queue.
  void setQueueUuid(const std::u16string& queueUuid);
  const std::u16string& queueUuid() const { return queueUuid_; }
  bool isFollowPrintQueue() const { return followPrintQueue_ != 0; }

  // The two flags are changed under the job list lock; a running send reads
  // the deleting flag without it, after each data block.
  //
  // The plain setters below restore a record's fields (the job store, held
  // job files, tests); the service moves a job on through the functions
  // above.
  uint8_t printing() const { return flag(printing_).load(std::memory_order_relaxed); }
  void setPrinting(uint8_t value) { flag(printing_).store(value, std::memory_order_relaxed); }
  uint8_t deleting() const { return flag(deleting_).load(std::memory_order_relaxed); }
  void setDeleting(uint8_t value) { flag(deleting_).store(value, std::memory_order_relaxed); }
  uint64_t dataSize() const { return dataSize_; }
  void setDataSize(uint64_t value) { dataSize_ = value; }
  const std::u16string& dataFilePath() const { return dataFilePath_; }
  void setDataFilePath(const std::u16string& value) { dataFilePath_ = value; }
  const std::string& followPrintQueueUuid() const { return followPrintQueueUuid_; }
  void setFollowPrintQueueUuid(const std::string& value) { followPrintQueueUuid_ = value; }
  const std::u16string& serverAddress() const { return serverAddress_; }
  void setServerAddress(const std::u16string& value) { serverAddress_ = value; }
  const std::u16string& userDomain() const { return userDomain_; }
  void setUserDomain(const std::u16string& value) { userDomain_ = value; }
  uint16_t serverPort() const { return serverPort_; }
  void setServerPort(uint16_t value) { serverPort_ = value; }
  const std::u16string& printerAddress() const { return printerAddress_; }
  void setPrinterAddress(const std::u16string& value) { printerAddress_ = value; }
  uint16_t printerPort() const { return printerPort_; }
  void setPrinterPort(uint16_t value) { printerPort_ = value; }
  const std::string& lprQueueName() const { return lprQueueName_; }  // empty: raw TCP
  void setLprQueueName(const std::string& value) { lprQueueName_ = value; }
  const std::string& serverJobUuid() const { return serverJobUuid_; }
  void setServerJobUuid(const std::string& value) { serverJobUuid_ = value; }
  const std::string& jobText() const { return jobText_; }
  void setJobText(const std::string& value) { jobText_ = value; }
  int32_t spoolerJobId() const { return spoolerJobId_; }
  void setSpoolerJobId(int32_t value) { spoolerJobId_ = value; }
  int64_t printedTime() const { return printedTime_; }
  void setPrintedTime(int64_t value) { printedTime_ = value; }
  int64_t finishedTime() const { return finishedTime_; }
  void setFinishedTime(int64_t value) { finishedTime_ = value; }
  int64_t serverTimerStart() const { return serverTimerStart_; }
  void setServerTimerStart(int64_t value) { serverTimerStart_ = value; }
  int64_t printTimerStart() const { return printTimerStart_; }
  void setPrintTimerStart(int64_t value) { printTimerStart_ = value; }
  int64_t ageClockStart() const { return ageClockStart_; }
  void setAgeClockStart(int64_t value) { ageClockStart_ = value; }
  uint32_t sessionId() const { return sessionId_; }
  void setSessionId(uint32_t value) { sessionId_ = value; }
  uint8_t createdFromRequest() const { return createdFromRequest_; }
  uint32_t serverTimerOverride() const { return serverTimerOverride_; }
  uint32_t printTimeout() const { return printTimeout_; }
  uint8_t exemptFromServerTimeout() const { return exemptFromServerTimeout_; }
  void setExemptFromServerTimeout(uint8_t value) { exemptFromServerTimeout_ = value; }
  uint8_t resultCode() const { return resultCode_; }
  void setResultCode(uint8_t value) { resultCode_ = value; }
  uint8_t handled() const { return handled_; }
  void setHandled(uint8_t value) { handled_ = value; }

  // The name of the job's record in the job store of the running service;
  // empty while it has none. Not part of the serialised form.
  const std::string& storeKey() const { return storeKey_; }
  void setStoreKey(std::string value) { storeKey_ = std::move(value); }

 private:
  static std::u16string text(const WCHAR* value) { return value ? std::u16string(value) : std::u16string(); }
  static std::atomic_ref<uint8_t> flag(const uint8_t& value) { return std::atomic_ref(const_cast<uint8_t&>(value)); }
  const DEVMODEW* devMode() const { return jobInfo_.job.pDevMode; }

  uint8_t printing_ = 0;
  uint8_t deleting_ = 0;
  uint64_t dataSize_ = 0;
  PrinterJobInfo jobInfo_;
  std::u16string dataFilePath_;
  std::u16string queueUuid_;
  std::string followPrintQueueUuid_;
  std::u16string serverAddress_;
  std::u16string userDomain_;
  uint16_t serverPort_ = 0;
  std::u16string printerAddress_;
  uint16_t printerPort_ = 0;
  std::string lprQueueName_;
  std::string serverJobUuid_;
  std::string jobText_;
  int32_t spoolerJobId_ = -1;
  int64_t printedTime_ = 0;
  int64_t finishedTime_ = 0;
  int64_t serverTimerStart_ = 0;
  int64_t printTimerStart_ = 0;
  int64_t ageClockStart_ = 0;
  uint32_t sessionId_ = 0;
  uint8_t createdFromRequest_ = 0;
  uint32_t serverTimerOverride_ = 0;
  uint32_t printTimeout_ = 0;
  uint8_t exemptFromServerTimeout_ = 0;
  uint8_t resultCode_ = 0;
  uint8_t handled_ = 0;
  uint8_t followPrintQueue_ = 0;
  std::string storeKey_;
};

// The service's job list: jobs are shared, so that a worker can keep the job
// it serves while the list changes.
using JobList = std::vector<std::shared_ptr<CPrintJob>>;

}  // namespace client
