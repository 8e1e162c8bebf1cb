// What the spooler writes to the event log, under the source "Print", as
// the Windows spooler reports a document that did not reach its printer.
#pragma once

#include <wintypes.h>

#include <string>

#include "job_queue.h"

namespace platform::spooler {

inline constexpr const char16_t* kSpoolerEventSource = u"Print";
inline constexpr DWORD kEventDocumentFailed = 372;

// An error event for a job whose port refused its bytes. Its insertion
// strings: the job id, the document, its owner, the printer, the port, the
// Win32 error code in decimal and that code's system message.
void reportFailedPortWrite(const Job& job, DWORD error);

}  // namespace platform::spooler
