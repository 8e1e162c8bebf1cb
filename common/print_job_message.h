// The job hand-over on the service command pipe: a port monitor that has
// captured a job into a spool file tells the service in one message who
// printed it, where the file is, and the printer's and the job's spooler
// information (the job-information blob).
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/printer_job_blob.h"
#include "common/service_pipe_protocol.h"

struct PrintJobMessage {
  // Only in MESSAGE_TYPE_PRINT_JOB_CHECKED: the answer of the pre-spool check.
  uint32_t checkedVersion = 1;
  std::string serverJobUuid;
  int32_t checkResult = 0;

  uint32_t spoolerJobId = 0;     // for information only
  std::string jobText = "a";     // a short text kept with the job
  std::u16string userDomain;     // domain of the account that printed
  uint32_t sessionId = 0;
  uint32_t logonIdLow = 0;
  uint32_t logonIdHigh = 0;
  std::string printRequestText;  // passed unchanged into the print request
  std::u16string spoolFilePath;
  uint8_t requestKind = 0;
  std::string clientAddress;     // the session's thin-client address, or ""
  std::vector<uint8_t> blob;     // the job-information blob
};

// The whole message, its u32 type first.
std::vector<uint8_t> encodePrintJobMessage(ServicePipeMessageType type, const PrintJobMessage& message);

// The body after the u32 type (for the checked type, from its version on).
// Nothing when a field runs past the end; the blob is the rest, unparsed.
std::optional<PrintJobMessage> decodePrintJobMessage(ServicePipeMessageType type, const uint8_t* body, size_t size);
