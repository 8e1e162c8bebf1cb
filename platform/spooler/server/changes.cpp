// The change notification calls: a watch on a printer's jobs, kept as a
// handle of the caller's process.
#include <winerror.h>
#include <winspool.h>

#include "dispatcher.h"
#include "job_queue.h"
#include "notifications.h"
#include "open_handles.h"

namespace platform::spooler {
namespace {

// Gives null both for an unknown handle and for a handle of another kind, so callers answer the
// two alike. The kind has to be tested before the cast, because static_pointer_cast does not check
// what the state really is.
std::shared_ptr<Watch> watchOf(CallContext& c, uint32_t handle) {
  auto object = OpenHandles::of(c.connection).find(handle);
  if (!object || object->kind != OpenObject::Kind::kChangeNotification) return nullptr;
  return std::static_pointer_cast<Watch>(object->state);
}

Bytes findFirst(CallContext& c, WireReader& r) {
  auto& handles = OpenHandles::of(c.connection);
  auto printer = handles.find(r.u32());
  const DWORD filter = r.u32();
  bool jobStatus = false;
  if (r.u8()) {
    // The optional part is a count of types, then for each type its number, a count of fields and
    // the field numbers. Only the job status field is acted on; other types and fields are read
    // and passed over.
    for (uint32_t types = r.u32(); types > 0; --types) {
      const uint16_t type = r.u16();
      // The field number is read on the left of the && so that it is consumed whatever the type
      // is. With the operands swapped, the fields of another type would stay unread and be taken
      // for the next type.
      for (uint32_t fields = r.u32(); fields > 0; --fields)
        if (r.u16() == JOB_NOTIFY_FIELD_STATUS && type == JOB_NOTIFY_TYPE) jobStatus = true;
    }
  }
  if (!printer || printer->kind != OpenObject::Kind::kPrinter) return failure(ERROR_INVALID_HANDLE);
  // A watch must have something to report: a zero filter is accepted only if job status was asked
  // for.
  if (!filter && !jobStatus) return failure(ERROR_INVALID_PARAMETER);
  OpenObject object;
  object.kind = OpenObject::Kind::kChangeNotification;
  object.name = printer->name;
  object.owner = c.connection.peer;
  object.state = Notifications::instance().watch(printer->name, filter, jobStatus);
  WireWriter w;
  w.u32(handles.add(std::move(object)));
  return success(w);
}

Bytes pending(CallContext& c, WireReader& r) {
  auto watch = watchOf(c, r.u32());
  if (!watch) return failure(ERROR_INVALID_HANDLE);
  WireWriter w;
  w.u8(Notifications::instance().pending(*watch));
  return success(w);
}

Bytes findNext(CallContext& c, WireReader& r) {
  auto watch = watchOf(c, r.u32());
  const bool refresh = r.u8() != 0;
  if (!watch) return failure(ERROR_INVALID_HANDLE);
  std::vector<JobStatusItem> current;
  if (refresh && watch->wantsJobStatus())
    for (const auto& job : JobQueue::instance().ofPrinter(watch->printer())) current.push_back({job.id, job.status});
  // With a refresh, take gets a list even if it is empty, as when the watch doesn't want job
  // status; without one it gets null.
  const Fetched fetched = Notifications::instance().take(*watch, refresh ? &current : nullptr);
  WireWriter w;
  w.u32(fetched.changes).u32(static_cast<uint32_t>(fetched.items.size()));
  for (const auto& item : fetched.items)
    w.u16(JOB_NOTIFY_TYPE).u16(JOB_NOTIFY_FIELD_STATUS).u32(item.jobId).u32(item.status);
  return success(w);
}

Bytes findClose(CallContext& c, WireReader& r) {
  const uint32_t handle = r.u32();
  // Looking the handle up as a watch first keeps this call from closing a printer handle.
  if (!watchOf(c, handle)) return failure(ERROR_INVALID_HANDLE);
  OpenHandles::of(c.connection).remove(handle);
  return success();
}

}  // namespace

void registerChangeOps(Dispatcher& d) {
  d.add(kOpFindFirstChange, findFirst);
  d.add(kOpChangePending, pending);
  d.add(kOpFindNextChange, findNext);
  d.add(kOpFindCloseChange, findClose);
}

}  // namespace platform::spooler
