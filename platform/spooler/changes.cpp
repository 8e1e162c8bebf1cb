// The change notification calls of the spooler API. The handle is
// signalled while the spooler holds changes for it; waiters look again every
// few milliseconds, as for any object whose state lives in another process.
#include <errhandlingapi.h>
#include <platform/handles.h>
#include <platform/spooler_protocol.h>
#include <platform/waitable.h>
#include <winerror.h>
#include <winspool.h>

#include <cstddef>
#include <cstdlib>

#include "printer_handle.h"

namespace {

using platform::WireReader;
using platform::WireWriter;

// Client side of one watch: it keeps the id the spooler gave out and whether the caller passed
// notify options. The changes themselves stay with the spooler, so each question about them is a
// fresh call.
class ChangeNotification : public platform::Waitable {
 public:
  ChangeNotification(uint32_t watch, bool withItems) : watch_(watch), withItems_(withItems) {}

  uint32_t watch() const { return watch_; }
  bool withItems() const { return withItems_; }

  // A failed call counts as not signalled, so a wait goes on while the spooler cannot be reached.
  bool isSignalled(uint64_t, bool) override {
    WireWriter request;
    request.u32(platform::spooler::kOpChangePending).u32(watch_);
    auto reply = platform::spooler::call(request);
    if (!reply.ok) return false;
    WireReader r(reply.payload);
    return r.u8() != 0;
  }
  std::chrono::milliseconds pollInterval() const override { return std::chrono::milliseconds(10); }

 private:
  uint32_t watch_;
  bool withItems_;
};

BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

HANDLE FindFirstPrinterChangeNotification(HANDLE hPrinter, DWORD fdwFilter, DWORD, LPVOID pPrinterNotifyOptions) {
  uint32_t printer = 0;
  if (!platform::spooler::printerHandleId(hPrinter, &printer)) return INVALID_HANDLE_VALUE;
  const auto* options = static_cast<const PRINTER_NOTIFY_OPTIONS*>(pPrinterNotifyOptions);
  // Options without types are allowed; a count with no array behind it is refused before the loop
  // below would dereference it.
  if (options && (options->Count && !options->pTypes)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  WireWriter request;
  request.u32(platform::spooler::kOpFindFirstChange).u32(printer).u32(fdwFilter).u8(options != nullptr);
  if (options) {
    request.u32(options->Count);
    for (DWORD i = 0; i < options->Count; ++i) {
      const auto& type = options->pTypes[i];
      // A type with a null field list is sent with 0 fields, whatever its Count says, so that the
      // number written matches the fields that follow it.
      request.u16(type.Type).u32(type.pFields ? type.Count : 0);
      for (DWORD f = 0; type.pFields && f < type.Count; ++f) request.u16(type.pFields[f]);
    }
  }
  auto reply = platform::spooler::call(request);
  if (!reply.ok) {
    SetLastError(reply.error);
    return INVALID_HANDLE_VALUE;
  }
  WireReader r(reply.payload);
  SetLastError(ERROR_SUCCESS);
  // The reply starts with the watch id. Whether options were given is remembered here, since
  // FindNextPrinterChangeNotification returns item data solely for such a watch.
  return platform::insertHandle(std::make_shared<ChangeNotification>(r.u32(), options != nullptr));
}

BOOL FindNextPrinterChangeNotification(HANDLE hChange, PDWORD pdwChange, LPVOID pvReserved,
                                       LPVOID* ppPrinterNotifyInfo) {
  auto change = platform::lookupHandleAs<ChangeNotification>(hChange);
  if (!change) return FALSE;
  const auto* options = static_cast<const PRINTER_NOTIFY_OPTIONS*>(pvReserved);
  WireWriter request;
  request.u32(platform::spooler::kOpFindNextChange)
      .u32(change->watch())
      .u8(options && (options->Flags & PRINTER_NOTIFY_OPTIONS_REFRESH));
  auto reply = platform::spooler::call(request);
  if (!reply.ok) return fail(reply.error);
  WireReader r(reply.payload);
  const DWORD changes = r.u32();
  const DWORD count = r.u32();
  if (pdwChange) *pdwChange = changes;
  // Cleared first, so that a watch opened without options, or a failed allocation below, leaves
  // the caller null and not a stale pointer.
  if (ppPrinterNotifyInfo) *ppPrinterNotifyInfo = nullptr;
  if (ppPrinterNotifyInfo && change->withItems()) {
    // The structure declares one entry, so the size is counted from aData: 3 changes take the
    // header plus 3 entries. With no changes one entry is still allocated, which keeps the block
    // as large as the declared type.
    const size_t size = offsetof(PRINTER_NOTIFY_INFO, aData) + (count ? count : 1) * sizeof(PRINTER_NOTIFY_INFO_DATA);
    auto* info = static_cast<PRINTER_NOTIFY_INFO*>(std::calloc(1, size));
    if (!info) return fail(ERROR_NOT_ENOUGH_MEMORY);
    info->Version = 2;
    info->Count = count;
    for (DWORD i = 0; i < count; ++i) {
      info->aData[i].Type = r.u16();
      info->aData[i].Field = r.u16();
      info->aData[i].Id = r.u32();
      info->aData[i].NotifyData.adwData[0] = r.u32();
    }
    *ppPrinterNotifyInfo = info;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL FreePrinterNotifyInfo(PPRINTER_NOTIFY_INFO pPrinterNotifyInfo) {
  if (!pPrinterNotifyInfo) return fail(ERROR_INVALID_PARAMETER);
  std::free(pPrinterNotifyInfo);
  return TRUE;
}

BOOL FindClosePrinterChangeNotification(HANDLE hChange) {
  auto change = platform::lookupHandleAs<ChangeNotification>(hChange);
  if (!change) return FALSE;
  // The handle goes before the spooler is told, so it is closed for the caller even when the call
  // fails. The object is still held by change, which the request below needs.
  platform::removeHandle(hChange);
  WireWriter request;
  request.u32(platform::spooler::kOpFindCloseChange).u32(change->watch());
  auto reply = platform::spooler::call(request);
  return reply.ok ? TRUE : fail(reply.error);
}
