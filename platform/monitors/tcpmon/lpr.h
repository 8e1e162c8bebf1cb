// The sending side of the RFC 1179 "receive a printer job" exchange: the
// receive-job command, then the data file and the control file, each
// announced by a subcommand and answered by the printer with a zero byte.
#pragma once

#include <wintypes.h>

#include <cstdint>
#include <string>

#include "connection.h"

namespace tcpmon {

// What the control file says about a job.
struct LprJobInfo {
  DWORD jobId = 0;
  std::u16string host;          // the sending computer
  std::u16string user;          // who printed it
  std::u16string documentName;  // the title, also the name of the "source file"
  bool postScript = false;      // 'o' (PostScript) instead of 'l' (as is)
};

// "cfA" or "dfA", three digits of the job id and the host, as RFC 1179 names
// the files of a job. The host part keeps only letters, digits, '-' and '.'.
std::string lprFileName(const char* prefix, DWORD jobId, const std::u16string& host);

// The control file: H, P, J, l or o, U and N lines. Texts are UTF-8, cut to
// the lengths RFC 1179 allows, with every control character (a line feed
// in a document name, say) turned into a blank, since each line ends at the
// first line feed.
std::string lprControlFile(const LprJobInfo& info);

// Sends the receive-job command for the queue and checks the answer:
// ERROR_ACCESS_DENIED when the printer refuses the queue.
bool lprReceiveJob(Connection& connection, const std::u16string& queue, DWORD* error);

// Sends one file of the job: its subcommand (2 control file, 3 data file)
// with size and name, the bytes from `fd` (read from its start), a NUL, and
// checks both answers.
bool lprSendFile(Connection& connection, uint8_t subcommand, const std::string& name, int fd, uint64_t size,
                 DWORD* error);
bool lprSendFile(Connection& connection, uint8_t subcommand, const std::string& name, const std::string& content,
                 DWORD* error);

// Tells the printer to forget the job (subcommand 1); best effort.
void lprAbortJob(Connection& connection);

}  // namespace tcpmon
