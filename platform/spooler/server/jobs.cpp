// The spooler's job calls: documents spooled through a printer handle, and
// the jobs read and controlled through it.
#include <platform/identity.h>
#include <platform/sid.h>
#include <winbase.h>
#include <winbase_accounts.h>
#include <winerror.h>
#include <winspool.h>

#include <vector>

#include "dispatcher.h"
#include "job_queue.h"
#include "open_handles.h"
#include "printer_store.h"

namespace platform::spooler {
namespace {

// The document a printer handle is spooling. A handle that goes away with
// its document still open (its process ended) takes the unfinished job with
// it; ClosePrinter ends the document first.
struct OpenDocument {
  DWORD jobId = 0;
  // Cleared before a document is ended or aborted on purpose; otherwise the destructor would abort
  // the job a second time, deleting one that is waiting to print.
  bool open = true;
  ~OpenDocument() {
    if (open) JobQueue::instance().abort(jobId);
  }
};

// Looks the handle up among those of the calling connection and accepts only printer handles.
// *error is set only when it returns null.
std::shared_ptr<OpenObject> printerOf(CallContext& c, uint32_t handle, DWORD* error) {
  auto object = OpenHandles::of(c.connection).find(handle);
  if (!object || object->kind != OpenObject::Kind::kPrinter) {
    *error = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  return object;
}

std::shared_ptr<OpenDocument> documentOf(const OpenObject& object) {
  // The cast is unchecked, so the state of a printer handle must hold nothing but an OpenDocument.
  // One that has ended counts as none, which lets the handle start another.
  auto document = std::static_pointer_cast<OpenDocument>(object.state);
  return document && document->open ? document : nullptr;
}

// Who submits: the caller's user; a root caller (a service acting for a
// client) may name the identity its thread impersonates.
Identity submitterOf(CallContext& c, WireReader& r) {
  // Read for every caller, as the request carries these fields; they are used only when the
  // connection's peer is root. For others the peer's own uid decides.
  Identity named;
  named.uid = r.u32();
  named.sessionId = r.u32();
  named.logonId = r.u64();
  named.anonymous = r.u8() != 0;
  return c.connection.peer.uid == 0 ? named : identityOfUser(c.connection.peer.uid);
}

// Gives the account name without its domain, or the SID as text when the account cannot be looked
// up.
std::u16string userNameOf(const Identity& identity) {
  const auto sid = userSidOf(identity).binary();
  WCHAR name[256], domain[256];
  DWORD nameLength = 256, domainLength = 256;
  SID_NAME_USE use{};
  if (!LookupAccountSidW(nullptr, const_cast<uint8_t*>(sid.data()), name, &nameLength, domain, &domainLength, &use))
    return userSidOf(identity).toString();
  return name;
}

std::u16string machineName() {
  WCHAR name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &size)) return u"";
  // GetComputerNameW sets size to the length without the terminator, so PC1 becomes \\PC1.
  return u"\\\\" + std::u16string(name, size);
}

// A printer may list several ports, and a job goes to the first: "LPT1:, LPT2:" gives "LPT1:".
// Without a comma the whole text is taken.
std::u16string firstPort(const std::u16string& ports) {
  std::u16string port = ports.substr(0, ports.find(u','));
  while (!port.empty() && port.front() == u' ') port.erase(port.begin());
  return port;
}

Bytes jobIdReply(DWORD id) {
  WireWriter w;
  w.u32(id);
  return success(w);
}

// Copies the printer's settings into a new job, so that the job carries them as they were at this
// call. The handle gets its open document only after the queue has accepted the job.
Bytes startDocPrinter(CallContext& c, WireReader& r) {
  DWORD error = 0;
  // The fields are read in the order of the request and judged only afterwards; an early return
  // between reads would be harmless, but a changed order would misread them.
  auto object = printerOf(c, r.u32(), &error);
  const DWORD level = r.u32();
  std::u16string document, outputFile, datatype;
  r.optionalText(&document);
  r.optionalText(&outputFile);
  r.optionalText(&datatype);
  const Identity submitter = submitterOf(c, r);
  if (!object) return failure(error);
  if (level != 1) return failure(ERROR_INVALID_LEVEL);
  // One document at a time per handle: the open one must be ended or aborted first.
  if (documentOf(*object)) return failure(ERROR_INVALID_PRINTER_STATE);
  auto printer = readPrinter(object->name);
  if (!printer) return failure(ERROR_INVALID_PRINTER_NAME);

  Job job;
  JobRecord& record = job.record;
  record.printerName = printer->name;
  record.machineName = machineName();
  record.userName = userNameOf(submitter);
  record.notifyName = record.userName;
  record.document = document;
  record.datatype = datatype.empty() ? printer->datatype : datatype;
  record.printProcessor = printer->printProcessor;
  record.parameters = printer->parameters;
  record.driverName = printer->driverName;
  // A device mode given with the handle goes before the printer's own.
  record.devMode = object->devMode.empty() ? printer->devMode : object->devMode;
  // A default priority of 0 becomes 1.
  record.priority = printer->defaultPriority ? printer->defaultPriority : 1;
  record.startTime = printer->startTime;
  record.untilTime = printer->untilTime;
  job.port = firstPort(printer->portName);
  job.printWhenSpooled = (printer->attributes & PRINTER_ATTRIBUTE_QUEUED) != 0;
  job.outputFile = outputFile;
  job.submitter = submitter;
  const DWORD id = JobQueue::instance().create(std::move(job), &error);
  if (!id) return failure(error);
  auto opened = std::make_shared<OpenDocument>();
  opened->jobId = id;
  // Replaces an earlier, ended document, whose destructor then does nothing.
  object->state = opened;
  return jobIdReply(id);
}

// The handle's open document, or the reason there is none.
std::shared_ptr<OpenDocument> openDocument(CallContext& c, WireReader& r, DWORD* error) {
  auto object = printerOf(c, r.u32(), error);
  if (!object) return nullptr;
  auto document = documentOf(*object);
  if (!document) *error = ERROR_SPL_NO_STARTDOC;
  return document;
}

// Only checks that a document is open; the page is counted in endPagePrinter.
Bytes startPagePrinter(CallContext& c, WireReader& r) {
  DWORD error = 0;
  return openDocument(c, r, &error) ? success() : failure(error);
}

Bytes endPagePrinter(CallContext& c, WireReader& r) {
  DWORD error = 0;
  auto document = openDocument(c, r, &error);
  if (!document) return failure(error);
  JobQueue::instance().addPage(document->jobId);
  return success();
}

Bytes writeData(CallContext& c, WireReader& r) {
  DWORD error = 0;
  auto document = openDocument(c, r, &error);
  // Read before the check of the document, straight after the handle that openDocument took from
  // the request.
  const std::span<const uint8_t> data = r.blobView();
  if (!document) return failure(error);
  error = JobQueue::instance().write(document->jobId, data);
  if (error) return failure(error);
  WireWriter w;
  // The queue takes all of the data or fails, so the count in the reply is the full size.
  w.u32(static_cast<uint32_t>(data.size()));
  return success(w);
}

Bytes endDocPrinter(CallContext& c, WireReader& r) {
  DWORD error = 0;
  auto document = openDocument(c, r, &error);
  if (!document) return failure(error);
  // Cleared first, so that letting go of the document later does not abort the job that is now to
  // print.
  document->open = false;
  JobQueue::instance().endDocument(document->jobId);
  return success();
}

Bytes abortPrinter(CallContext& c, WireReader& r) {
  DWORD error = 0;
  auto document = openDocument(c, r, &error);
  if (!document) return failure(error);
  // Cleared so that the destructor does not abort the same job again.
  document->open = false;
  JobQueue::instance().abort(document->jobId);
  return success();
}

Bytes getJob(CallContext& c, WireReader& r) {
  DWORD error = 0;
  auto object = printerOf(c, r.u32(), &error);
  const DWORD id = r.u32();
  if (!object) return failure(error);
  // Only jobs of the handle's own printer are found, even if the id exists elsewhere.
  auto job = JobQueue::instance().get(object->name, id);
  if (!job) return failure(ERROR_INVALID_PARAMETER);
  WireWriter w;
  writeJobFields(w, *job);
  return success(w);
}

Bytes enumJobs(CallContext& c, WireReader& r) {
  DWORD error = 0;
  auto object = printerOf(c, r.u32(), &error);
  const DWORD first = r.u32(), count = r.u32();
  if (!object) return failure(error);
  const auto jobs = JobQueue::instance().ofPrinter(object->name);
  WireWriter w;
  // Both ends are clamped to the list, without adding first and count, which could overflow. Of 5
  // jobs, first 3 and count 10 give the last two; first 9 gives an empty list, which is still a
  // success.
  const size_t begin = std::min<size_t>(first, jobs.size());
  const size_t end = begin + std::min<size_t>(count, jobs.size() - begin);
  w.u32(static_cast<uint32_t>(end - begin));
  for (size_t i = begin; i < end; ++i) writeJobFields(w, jobs[i]);
  return success(w);
}

Bytes setJob(CallContext& c, WireReader& r) {
  DWORD error = 0;
  auto object = printerOf(c, r.u32(), &error);
  const DWORD id = r.u32(), command = r.u32();
  if (!object) return failure(error);
  // Rights go by the uid of the connection's peer, not by an identity named in the request, so a
  // root service may control the jobs of every user.
  error = JobQueue::instance().control(object->name, id, command, c.connection.peer.uid);
  return error ? failure(error) : success();
}

}  // namespace

// Includes jobs already marked for deletion but not yet removed.
DWORD jobCountOf(const std::u16string& printerName) {
  return static_cast<DWORD>(JobQueue::instance().ofPrinter(printerName).size());
}

void endOpenDocument(OpenObject& object) {
  // Checked before documentOf, whose cast holds only for printer handles.
  if (object.kind != OpenObject::Kind::kPrinter) return;
  if (auto document = documentOf(object)) {
    document->open = false;
    JobQueue::instance().endDocument(document->jobId);
  }
}

// Returns without waiting: jobs that are spooling or printing are only marked and go when their
// document or pass ends.
bool purgePrinterJobs(const std::u16string& printerName) {
  JobQueue::instance().purge(printerName);
  return true;
}

// Ties each operation code to its handler; the handlers are local to this source, so the
// dispatcher reaches them only through these entries.
void registerJobOps(Dispatcher& d) {
  d.add(kOpStartDocPrinter, startDocPrinter);
  d.add(kOpStartPagePrinter, startPagePrinter);
  d.add(kOpEndPagePrinter, endPagePrinter);
  d.add(kOpWritePrinter, writeData);
  d.add(kOpEndDocPrinter, endDocPrinter);
  d.add(kOpAbortPrinter, abortPrinter);
  d.add(kOpGetJob, getJob);
  d.add(kOpEnumJobs, enumJobs);
  d.add(kOpSetJob, setJob);
}

}  // namespace platform::spooler
