/*
 * Converts a job record to its stored byte form and back, moves its data file within the spool
 * folder and measures its time-outs. serialize and deserialize must list the same fields in the
 * same order and width, as the form holds no field names. Both rename functions change
 * dataFilePath_ only after the move succeeded. Timers are start times taken from currentTime, and
 * a server or print timer of 0 is not running.
 */
#include "client/huxservice/print_job.h"

#include <cstring>

#include "common/file_helpers.h"
#include "common/pipe_codec.h"
#include "common/queue_records.h"
#include "common/string_helpers.h"
#include "common/trans/plain_name.h"

namespace client {

namespace {

// Record fields are read with the pipe's field forms; a wide text of odd
// length is not one a writer of this form makes.
std::u16string readWide(pipecodec::PipeReader& reader) {
  // A second reader looks at the length so that the main reader stays in front of it for wide().
  // The length counts bytes: 6 is three characters, 5 is refused.
  pipecodec::PipeReader peek(reader.position(), reader.remaining());
  if (peek.u32() % 2 != 0) throw pipecodec::PipeFieldError("odd wide text length");
  return reader.wide();
}

std::u16string joinPath(const std::u16string& folder, const std::u16string& name) { return folder + u"\\" + name; }

}  // namespace

CPrintJob::CPrintJob() : ageClockStart_(currentTime()) {}

CPrintJob::CPrintJob(const std::u16string& userName, const std::u16string& document, const std::string& serverAddress,
                     uint16_t serverPort, uint8_t exemptFromServerTimeout)
    : CPrintJob() {
  // The spooler structures take non-const pointers, so they point into local copies; copyOf makes
  // a deep copy before these go away.
  std::u16string user = userName, doc = document;
  PRINTER_INFO_2W printer{};
  JOB_INFO_2W job{};
  job.pUserName = user.data();
  job.pDocument = doc.data();
  jobInfo_ = PrinterJobInfo::copyOf(printer, job);
  serverAddress_ = narrowToWideLossy(serverAddress);
  serverPort_ = serverPort;
  exemptFromServerTimeout_ = exemptFromServerTimeout;
  createdFromRequest_ = 1;
}

std::vector<uint8_t> CPrintJob::serialize() const {
  const std::vector<uint8_t> blob = jobInfo_.toBlob();
  pipecodec::PipeWriter w;
  // The blob's size goes in front of it so that deserialize can step over it to the fields that
  // follow.
  w.u32(kPrintJobFormat).u32(static_cast<uint32_t>(blob.size())).bytes(blob.data(), blob.size());
  w.wide(dataFilePath_).wide(queueUuid_).wide(serverAddress_).wide(printerAddress_).wide(userDomain_);
  w.narrow(lprQueueName_).narrow(serverJobUuid_).narrow(jobText_);
  w.u16(serverPort_).u16(printerPort_).i32(spoolerJobId_);
  w.i64(printedTime_).i64(finishedTime_).u64(dataSize_);
  w.u8(createdFromRequest_).i64(ageClockStart_).u8(exemptFromServerTimeout_);
  w.narrow(followPrintQueueUuid_).u8(resultCode_).u8(handled_);
  return w.take();
}

bool CPrintJob::serialize(BYTE* buffer, DWORD capacity, DWORD* requiredSize) const {
  const std::vector<uint8_t> form = serialize();
  // The size is set before the capacity test, so a call with a null buffer can be used to ask how
  // much room is needed.
  if (requiredSize) *requiredSize = static_cast<DWORD>(form.size());
  if (!buffer || capacity < form.size()) return false;
  std::memcpy(buffer, form.data(), form.size());
  return true;
}

bool CPrintJob::deserialize(const BYTE* record, DWORD size) {
  // Fields are read into a separate job, so a failure halfway leaves this one untouched and fields
  // outside the form get their defaults.
  CPrintJob read;
  try {
    // A null record is read as one of zero bytes, so its first field already fails.
    pipecodec::PipeReader r(record, record ? size : 0);
    if (r.u32() != kPrintJobFormat) return false;
    const uint32_t blobSize = r.u32();
    const uint8_t* blob = r.position();
    // The skip checks the stored size against the bytes left before the blob is parsed; a size
    // past the end never reaches setJobInfo.
    r.skip(blobSize);
    if (!read.setJobInfo(blob, blobSize)) return false;
    read.dataFilePath_ = readWide(r);
    read.queueUuid_ = readWide(r);
    read.serverAddress_ = readWide(r);
    read.printerAddress_ = readWide(r);
    read.userDomain_ = readWide(r);
    read.lprQueueName_ = r.narrow();
    read.serverJobUuid_ = r.narrow();
    read.jobText_ = r.narrow();
    read.serverPort_ = r.u16();
    read.printerPort_ = r.u16();
    read.spoolerJobId_ = r.i32();
    read.printedTime_ = r.i64();
    read.finishedTime_ = r.i64();
    read.dataSize_ = r.u64();
    read.createdFromRequest_ = r.u8();
    read.ageClockStart_ = r.i64();
    r.u8();  // the stored exemption: every job read back is exempt
    read.followPrintQueueUuid_ = r.narrow();
    read.resultCode_ = r.u8();
    read.handled_ = r.u8();
  } catch (const pipecodec::PipeFieldError&) {
    return false;
  }
  // The assignment that follows replaces fields outside the form as well, storeKey_ among them, so
  // a store key has to be set after reading.
  read.exemptFromServerTimeout_ = 1;
  *this = std::move(read);
  return true;
}

bool CPrintJob::setJobInfo(const BYTE* blob, DWORD size) { return deserializePrinterJobInfo(&jobInfo_, blob, size); }

void CPrintJob::getJobInfoBlob(const PRINTER_INFO_2W& printer, const JOB_INFO_2W& job) {
  jobInfo_ = PrinterJobInfo::copyOf(printer, job);
}

void CPrintJob::setPrinterName(const std::u16string& printerName) {
  std::u16string name = printerName;
  // This shallow copy still points into jobInfo_. That works because copyOf finishes its new copy
  // before the assignment replaces the old one.
  JOB_INFO_2W job = jobInfo_.job;
  job.pPrinterName = name.data();
  getJobInfoBlob(jobInfo_.printer, job);
}

bool CPrintJob::jobRenameSpooledFileWhenRecieved(const std::u16string& spoolFolder, const std::u16string& spoolFile) {
  const std::u16string target = joinPath(spoolFolder, createUuidWString() + kReceivedJobSuffix);
  if (!MoveFileW(spoolFile.c_str(), target.c_str())) return false;
  dataFilePath_ = target;
  return true;
}

bool CPrintJob::renameDataFileToJobUuid(const std::u16string& spoolFolder) {
  const std::u16string name = narrowToWideLossy(serverJobUuid_);
  // The UUID becomes part of a path, so anything but a plain name is refused before the move.
  if (!trans::isPlainName(name)) return false;
  const std::u16string target = joinPath(spoolFolder, name + kHeldJobSuffix);
  if (!MoveFileW(dataFilePath_.c_str(), target.c_str())) return false;
  dataFilePath_ = target;
  return true;
}

void CPrintJob::markPrinted() {
  printedTime_ = currentTime();
  handled_ = 1;
}

void CPrintJob::markFinished() { finishedTime_ = currentTime(); }

// One clock reading serves both times, so they are equal.
void CPrintJob::markPrintedAndFinished() { printedTime_ = finishedTime_ = currentTime(); }

// Clearing the override lets the limit passed to isServerTimeoutExpired apply again.
void CPrintJob::startServerTimer(uint32_t seconds) {
  serverTimerStart_ = printTimerStart_ = currentTime();
  serverTimerOverride_ = 0;
  printTimeout_ = seconds;
}

// The print timer and its time-out keep running unchanged.
void CPrintJob::restartServerTimer(uint32_t seconds) {
  serverTimerStart_ = currentTime();
  serverTimerOverride_ = seconds;
}

bool CPrintJob::isServerTimeoutExpired(uint32_t seconds) const {
  if (exemptFromServerTimeout_ == 1) return false;
  const int64_t now = currentTime();
  // While the server timer runs, it alone decides. Started at 100 with a limit of 30, it has not
  // expired at 130 but has at 131; an override of 120 moves that to 221.
  if (seconds != 0 && serverTimerStart_ != 0) {
    const double limit = serverTimerOverride_ != 0 ? serverTimerOverride_ : seconds;
    return static_cast<double>(now - serverTimerStart_) > limit;
  }
  // Without a server timer, or with seconds 0, the print timer counts instead. It never expires
  // for a follow-print queue or when its time-out is 0.
  if (followPrintQueue_ || printTimeout_ == 0 || printTimerStart_ == 0) return false;
  return static_cast<double>(now - printTimerStart_) > printTimeout_;
}

// With 60 seconds and a start at 1000, 1060 gives false; 1061 gives true and becomes the new
// start, so the next true comes after 1121 at the earliest.
bool CPrintJob::checkAge(uint32_t seconds) {
  const int64_t now = currentTime();
  if (now - ageClockStart_ <= static_cast<int64_t>(seconds)) return false;
  ageClockStart_ = now;
  return true;
}

uint16_t CPrintJob::paperSize() const { return devMode() ? static_cast<uint16_t>(devMode()->dmPaperSize) : 0; }
uint16_t CPrintJob::copies() const { return devMode() ? static_cast<uint16_t>(devMode()->dmCopies) : 0; }
// Colour and duplex are small enumerated values in DEVMODEW, such as 1 to 3 for duplex, so one
// byte holds them.
uint8_t CPrintJob::color() const { return devMode() ? static_cast<uint8_t>(devMode()->dmColor) : 0; }
uint8_t CPrintJob::duplex() const { return devMode() ? static_cast<uint8_t>(devMode()->dmDuplex) : 0; }

void CPrintJob::setQueueUuid(const std::u16string& queueUuid) {
  queueUuid_ = queueUuid;
  // The leading :: is needed, because the member of the same name would hide the free function.
  // The result is kept, so a later change in the queue's kind shows only when the queue is set
  // again.
  followPrintQueue_ = ::isFollowPrintQueue(queueUuid) ? 1 : 0;
}

}  // namespace client
