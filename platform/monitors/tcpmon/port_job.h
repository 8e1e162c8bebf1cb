// One document on its way to a printer, from StartDocPort to EndDocPort.
#pragma once

#include <wintypes.h>

#include <memory>

#include "lpr.h"
#include "port_config.h"

namespace tcpmon {

class PortJob {
 public:
  virtual ~PortJob() = default;
  virtual bool write(const BYTE* data, DWORD size, DWORD* written, DWORD* error) = 0;
  // Hands the document over; false when the printer may not have it all.
  virtual bool end(DWORD* error) = 0;
  // What the printer has sent back; ERROR_NOT_SUPPORTED where the protocol
  // has no way back.
  virtual bool read(BYTE* buffer, DWORD size, DWORD* got, DWORD* error) = 0;
};

// Raw: a connection to the port's host and port that carries the bytes as
// they are written. LPR: the receive-job command is accepted at once (so a
// printer that is down or refuses the queue fails the start, and the
// spooler keeps the job); the document is spooled to a file, since an LPR
// data file is announced with its size, and sent at the end with its control
// file.
std::unique_ptr<PortJob> startPortJob(const PortConfig& config, const LprJobInfo& info, DWORD* error);

}  // namespace tcpmon
