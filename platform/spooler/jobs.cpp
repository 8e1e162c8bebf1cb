// The job calls of the spooler API: documents spooled through a printer
// handle, and the printer's jobs read and controlled.
#include <errhandlingapi.h>
#include <platform/buffer_packer.h>
#include <platform/identity.h>
#include <platform/spooler_jobs.h>
#include <platform/spooler_protocol.h>
#include <platform/text.h>
#include <winerror.h>
#include <winspool.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "printer_handle.h"

namespace {

using platform::WireReader;
using platform::WireWriter;
using platform::spooler::JobRecord;

// Gives callers a one-line exit. In StartDocPrinterW the FALSE becomes 0, that call's failure
// value, and in callFor it becomes false.
BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Sends a request about a handle: false (last error set) when the handle is
// not a spooler handle or the spooler refuses.
bool callFor(HANDLE printer, platform::spooler::Op op, platform::spooler::Reply* reply,
             void (*arguments)(WireWriter&, const void*) = nullptr, const void* context = nullptr) {
  // The handle is resolved before anything is built, so a bad handle costs no trip to the spooler.
  uint32_t id = 0;
  if (!platform::spooler::printerHandleId(printer, &id)) return false;
  WireWriter request;
  // The operation and the spooler's handle number come first, then whatever the callback appends.
  // The callback is a plain function pointer, so the lambdas passed in cannot capture; their data
  // comes through context, which has to live only until this function returns.
  request.u32(op).u32(id);
  if (arguments) arguments(request, context);
  *reply = platform::spooler::call(request);
  if (!reply->ok) return fail(reply->error);
  // Clears an error left by an earlier call, so a program that checks the last error after success
  // does not see a stale one.
  SetLastError(ERROR_SUCCESS);
  return true;
}

// For operations whose handle says everything: no arguments go out and the reply's payload is
// dropped.
BOOL simpleCall(HANDLE printer, platform::spooler::Op op) {
  platform::spooler::Reply reply;
  return callFor(printer, op, &reply) ? TRUE : FALSE;
}

// Narrow texts are UTF-8, the stand-in's ANSI code page.
char* addNarrow(platform::BufferPacker& packer, const std::u16string& text) {
  // The size counts UTF-8 bytes plus the NUL, not characters: "é" takes 2 + 1 = 3 bytes.
  const std::string narrow = platform::toUtf8(text);
  return reinterpret_cast<char*>(packer.addBytes(narrow.c_str(), narrow.size() + 1, 1));
}

// The DEVMODEA of a DEVMODEW: the same fields, names narrowed, the
// driver's private part as it is.
platform::Bytes narrowDevMode(const platform::Bytes& wide) {
  // Bytes too short to hold a whole DEVMODEW give an empty result, which packJob turns into a null
  // pDevMode.
  if (wide.size() < sizeof(DEVMODEW)) return {};
  DEVMODEW w;
  std::memcpy(&w, wide.data(), sizeof w);
  // Zeroed first, because narrowName writes no NUL itself; it leaves at least the last byte of the
  // name array untouched.
  DEVMODEA a{};
  auto narrowName = [](const WCHAR* name, size_t capacity, BYTE* out) {
    // A name may fill its array with no NUL, so the search stops at the capacity.
    std::string text = platform::toUtf8(std::u16string(name, std::find(name, name + capacity, u'\0')));
    // One byte is kept for the NUL. With a capacity of 32, a longer text is cut at 31; if text[31]
    // is the second byte of a character that began at 30, the loop steps back to 30 and drops that
    // character whole. A text that fits stops at once, since text[size] is NUL.
    size_t length = std::min(text.size(), capacity - 1);
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;  // whole characters
    std::memcpy(out, text.data(), length);
  };
  narrowName(w.dmDeviceName, CCHDEVICENAME, a.dmDeviceName);
  narrowName(w.dmFormName, CCHFORMNAME, a.dmFormName);
  // The fields between the two names have the same layout in both structures and only start at
  // different offsets: 64 in the wide one, after 32 two-byte units, and 32 in the narrow one. The
  // fields after the form name are moved the same way below.
  std::memcpy(reinterpret_cast<BYTE*>(&a) + offsetof(DEVMODEA, dmSpecVersion),
              reinterpret_cast<const BYTE*>(&w) + offsetof(DEVMODEW, dmSpecVersion),
              offsetof(DEVMODEW, dmFormName) - offsetof(DEVMODEW, dmSpecVersion));
  std::memcpy(reinterpret_cast<BYTE*>(&a) + offsetof(DEVMODEA, dmLogPixels),
              reinterpret_cast<const BYTE*>(&w) + offsetof(DEVMODEW, dmLogPixels),
              sizeof(DEVMODEW) - offsetof(DEVMODEW, dmLogPixels));
  // The block copy above brought over the wide dmSize. It must become the narrow size, because
  // readers find the driver's private part at that offset.
  a.dmSize = sizeof(DEVMODEA);
  // Limits the private part to the bytes really present after dmSize. With 300 bytes, a dmSize of
  // 220 and a dmDriverExtra of 100, only 80 are taken. The inner min keeps the subtraction from
  // wrapping when dmSize is larger than the whole block; extra is then 0 and the copy below is
  // skipped.
  const size_t extra = std::min<size_t>(w.dmDriverExtra, wide.size() - std::min<size_t>(w.dmSize, wide.size()));
  a.dmDriverExtra = static_cast<WORD>(extra);
  platform::Bytes narrow(sizeof a + extra);
  std::memcpy(narrow.data(), &a, sizeof a);
  if (extra) std::memcpy(narrow.data() + sizeof a, wide.data() + w.dmSize, extra);
  return narrow;
}

// Doubles as the level check: 0 means the level is not served, and callers test for it before they
// send a request.
size_t structSize(DWORD level, bool wide) {
  switch (level) {
    case 1:
      return wide ? sizeof(JOB_INFO_1W) : sizeof(JOB_INFO_1A);
    case 2:
      return wide ? sizeof(JOB_INFO_2W) : sizeof(JOB_INFO_2A);
    default:
      return 0;
  }
}

// Lays one job out at the level, in wide texts (Info = JOB_INFO_nW) or
// narrow ones (JOB_INFO_nA).
template <typename Info1, typename Info2, typename AddText>
void packJob(DWORD level, const JobRecord& j, platform::BufferPacker& packer, BYTE* slot, AddText addText, bool wide) {
  // The structure is built in a local and copied to the slot only if there is one. With a null
  // slot the texts still go through the packer, since finish has no other source for the size the
  // caller needs.
  if (level == 1) {
    Info1 info{};
    info.JobId = j.id;
    info.pPrinterName = addText(j.printerName);
    info.pMachineName = addText(j.machineName);
    info.pUserName = addText(j.userName);
    info.pDocument = addText(j.document);
    info.pDatatype = addText(j.datatype);
    info.Status = j.status;
    info.Priority = j.priority;
    info.Position = j.position;
    info.TotalPages = j.totalPages;
    info.PagesPrinted = j.pagesPrinted;
    info.Submitted = j.submitted;
    if (slot) std::memcpy(slot, &info, sizeof info);
    return;
  }
  // Whatever is not level 1 is laid out as level 2, so callers must have rejected other levels
  // through structSize.
  Info2 info{};
  info.JobId = j.id;
  info.pPrinterName = addText(j.printerName);
  info.pMachineName = addText(j.machineName);
  info.pUserName = addText(j.userName);
  info.pDocument = addText(j.document);
  info.pNotifyName = addText(j.notifyName);
  info.pDatatype = addText(j.datatype);
  info.pPrintProcessor = addText(j.printProcessor);
  info.pParameters = addText(j.parameters);
  info.pDriverName = addText(j.driverName);
  // Narrow callers get a converted DEVMODEA, wide ones the record's own bytes. When the result is
  // empty, pDevMode stays null from the zeroed structure.
  const platform::Bytes devMode = wide ? j.devMode : narrowDevMode(j.devMode);
  if (!devMode.empty())
    info.pDevMode = reinterpret_cast<decltype(info.pDevMode)>(packer.addBytes(devMode.data(), devMode.size()));
  info.Status = j.status;
  info.Priority = j.priority;
  info.Position = j.position;
  info.StartTime = j.startTime;
  info.UntilTime = j.untilTime;
  info.TotalPages = j.totalPages;
  info.Size = j.size;
  info.Submitted = j.submitted;
  info.Time = j.time;
  info.PagesPrinted = j.pagesPrinted;
  if (slot) std::memcpy(slot, &info, sizeof info);
}

// Turns the run-time choice of wide or narrow into template types. The structures, the text
// function and the flag must agree, because the pointer the text function returns is stored
// straight into the structure's members.
void packAny(DWORD level, bool wide, const JobRecord& job, platform::BufferPacker& packer, BYTE* slot) {
  if (wide)
    packJob<JOB_INFO_1W, JOB_INFO_2W>(
        level, job, packer, slot, [&](const std::u16string& t) { return packer.addText(t); }, true);
  else
    packJob<JOB_INFO_1A, JOB_INFO_2A>(
        level, job, packer, slot, [&](const std::u16string& t) { return addNarrow(packer, t); }, false);
}

// Shared body of GetJobW and GetJobA. The level is checked before the handle, so a call with both
// wrong reports ERROR_INVALID_LEVEL. The job is fetched complete at either level, and the buffer's
// size matters only once the reply is in.
BOOL getJob(HANDLE printer, DWORD jobId, DWORD level, LPBYTE buffer, DWORD size, LPDWORD needed, bool wide) {
  if (!structSize(level, wide)) return fail(ERROR_INVALID_LEVEL);
  platform::spooler::Reply reply;
  if (!callFor(
          printer, platform::spooler::kOpGetJob, &reply,
          [](WireWriter& w, const void* id) { w.u32(*static_cast<const DWORD*>(id)); }, &jobId))
    return FALSE;
  WireReader r(reply.payload);
  const JobRecord job = platform::spooler::readJobFields(r);
  // One job needs one structure, so the fixed area itself is the slot.
  platform::BufferPacker packer(buffer, size, structSize(level, wide));
  packAny(level, wide, job, packer, packer.fixedArea());
  return packer.finish(needed);
}

}  // namespace

DWORD StartDocPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo) {
  if (Level != 1) return fail(ERROR_INVALID_LEVEL);
  const auto* doc = reinterpret_cast<const DOC_INFO_1W*>(pDocInfo);
  if (!doc) return fail(ERROR_INVALID_PARAMETER);
  // Bundles what the callback needs, as it cannot capture. The identity is taken here, in the
  // calling process, so that the request names the caller on whose behalf the document starts.
  struct Arguments {
    const DOC_INFO_1W* doc;
    platform::Identity identity;
  } arguments{doc, platform::effectiveIdentity()};
  platform::spooler::Reply reply;
  if (!callFor(
          hPrinter, platform::spooler::kOpStartDocPrinter, &reply,
          [](WireWriter& w, const void* context) {
            const auto* a = static_cast<const Arguments*>(context);
            // The leading 1 is the level, the only one accepted above. The three texts may be null
            // in DOC_INFO_1W, hence optionalText.
            w.u32(1).optionalText(a->doc->pDocName).optionalText(a->doc->pOutputFile).optionalText(a->doc->pDatatype);
            w.u32(a->identity.uid).u32(a->identity.sessionId).u64(a->identity.logonId).u8(a->identity.anonymous);
          },
          &arguments))
    return 0;
  WireReader r(reply.payload);
  return r.u32();
}

// This call and the three after it send only the handle. None of them checks that a document or
// page is open; whether the step is allowed is left to the spooler's reply.
BOOL StartPagePrinter(HANDLE hPrinter) { return simpleCall(hPrinter, platform::spooler::kOpStartPagePrinter); }
BOOL EndPagePrinter(HANDLE hPrinter) { return simpleCall(hPrinter, platform::spooler::kOpEndPagePrinter); }
BOOL EndDocPrinter(HANDLE hPrinter) { return simpleCall(hPrinter, platform::spooler::kOpEndDocPrinter); }
BOOL AbortPrinter(HANDLE hPrinter) { return simpleCall(hPrinter, platform::spooler::kOpAbortPrinter); }

// A null buffer is accepted only with a size of 0. On failure *pcWritten still tells how much went
// out in the pieces accepted before: if the second of three pieces is refused, it holds 1048576.
BOOL WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten) {
  if (!pcWritten || (cbBuf && !pBuf)) return fail(ERROR_INVALID_PARAMETER);
  *pcWritten = 0;
  // Large buffers go in pieces, so that no request holds a whole document.
  constexpr DWORD kPiece = 1u << 20;
  DWORD done = 0;
  // The body runs at least once, so an empty write still sends a request and has its handle
  // checked. A write of 2621440 bytes goes as 1048576, 1048576 and 524288; the min keeps done from
  // passing cbBuf, so cbBuf - done cannot wrap.
  do {
    struct Piece {
      const BYTE* data;
      DWORD size;
    } piece{static_cast<const BYTE*>(pBuf) + done, std::min(kPiece, cbBuf - done)};
    platform::spooler::Reply reply;
    if (!callFor(
            hPrinter, platform::spooler::kOpWritePrinter, &reply,
            [](WireWriter& w, const void* context) {
              const auto* p = static_cast<const Piece*>(context);
              w.blob(p->data, p->size);
            },
            &piece))
      return FALSE;
    done += piece.size;
    *pcWritten = done;
  } while (done < cbBuf);
  return TRUE;
}

BOOL GetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD cbBuf, LPDWORD pcbNeeded) {
  return getJob(hPrinter, JobId, Level, pJob, cbBuf, pcbNeeded, true);
}

// Same call with narrow structures: texts come back in UTF-8 and the DEVMODE as a DEVMODEA, so the
// needed size can differ from that of GetJobW.
BOOL GetJobA(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD cbBuf, LPDWORD pcbNeeded) {
  return getJob(hPrinter, JobId, Level, pJob, cbBuf, pcbNeeded, false);
}

BOOL EnumJobsW(HANDLE hPrinter, DWORD FirstJob, DWORD NoJobs, DWORD Level, LPBYTE pJob, DWORD cbBuf, LPDWORD pcbNeeded,
               LPDWORD pcReturned) {
  if (!structSize(Level, true)) return fail(ERROR_INVALID_LEVEL);
  // Both pointers are required, unlike in a call for one job, and are checked before the first
  // write through them.
  if (!pcbNeeded || !pcReturned) return fail(RPC_X_NULL_REF_POINTER);
  *pcReturned = 0;
  // Array order is wire order: the callback writes the first job, then the number of jobs.
  const DWORD range[2] = {FirstJob, NoJobs};
  platform::spooler::Reply reply;
  if (!callFor(
          hPrinter, platform::spooler::kOpEnumJobs, &reply,
          [](WireWriter& w, const void* context) {
            const auto* r = static_cast<const DWORD*>(context);
            w.u32(r[0]).u32(r[1]);
          },
          range))
    return FALSE;
  // The payload is a count followed by that many complete job records. They have no index, so they
  // are read in sequence whatever the level.
  WireReader r(reply.payload);
  std::vector<JobRecord> jobs(r.u32());
  for (auto& job : jobs) job = platform::spooler::readJobFields(r);
  const size_t each = structSize(Level, true);
  // The structures form one array at the start: with three jobs the slots lie at 0, each and 2 *
  // each. A null fixed area is passed on as a null slot rather than offset.
  platform::BufferPacker packer(pJob, cbBuf, jobs.size() * each);
  for (size_t i = 0; i < jobs.size(); ++i)
    packAny(Level, true, jobs[i], packer, packer.fixedArea() ? packer.fixedArea() + i * each : nullptr);
  const BOOL ok = packer.finish(pcbNeeded);
  // The count is given only when the jobs were delivered; otherwise it keeps the 0 set above.
  if (ok) *pcReturned = static_cast<DWORD>(jobs.size());
  return ok;
}

// Serves commands on a job, such as pause or cancel. Changing a job's fields through levels 1 and
// up is refused, which is why the buffer parameter has no name.
BOOL SetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE, DWORD Command) {
  if (Level != 0) return fail(ERROR_INVALID_LEVEL);
  const DWORD arguments[2] = {JobId, Command};
  platform::spooler::Reply reply;
  return callFor(
             hPrinter, platform::spooler::kOpSetJob, &reply,
             [](WireWriter& w, const void* context) {
               const auto* a = static_cast<const DWORD*>(context);
               w.u32(a[0]).u32(a[1]);
             },
             arguments)
             ? TRUE
             : FALSE;
}
