// Releasing a held job to its printer: the print worker that a server's
// PRINT_COMMENCE starts. It sends the job's data file to the device the
// command names (by LPR when the command names a queue, else as raw TCP) or,
// for a job of a hooked queue, resumes its paused spooler job; it tells the
// job's server the print state (command 4) and the print result (command 5);
// and it leaves the job held again, or removes it when a DELETE_JOB came
// while it ran.
//
// The job's printing flag is set by the command worker before the worker
// starts and is cleared (or the job removed) by endRelease when it ends.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

namespace client {

class CHUXService;
class CPrintJob;

// What PRINT_COMMENCE asks of the print worker; the worker owns it.
struct PrintCommenceArgs {
  std::string jobId;          // the server's job UUID
  std::string deviceAddress;  // the printer's address text
  std::string lprQueueName;   // empty: raw TCP
  std::u16string userName;    // the LPR control file's user; empty: the job's
  std::u16string jobName;     // the LPR control file's job name; empty: the job's document
  uint16_t devicePort = 0;
  int32_t lprJobNumber = -1;  // kNextLprJobNumber: the service's next number
};

inline constexpr int32_t kNextLprJobNumber = -1;

// Print states (command 4), one per release.
enum PrintState : uint8_t {
  kPrintStateSending = 0,           // connected, sending starts (or a hooked job is resumed)
  kPrintStateRefused = 1,           // WSAECONNREFUSED
  kPrintStateTimedOut = 2,          // WSAETIMEDOUT
  kPrintStateConnectFailed = 3,     // any other connection failure
  kPrintStateHostDown = 10,         // WSAEHOSTDOWN
  kPrintStateHostUnreachable = 11,  // WSAEHOSTUNREACH
  kPrintStateAddressUnusable = 12,  // empty, unresolvable, unspecified or not IPv4
};

// Print results (command 5).
enum PrintResult : uint8_t {
  kPrintResultPrinted = 4,
  kPrintResultDeviceFailed = 5,     // the device did not take the data or the LPR exchange broke
  kPrintResultNotPrinted = 6,       // the data file could not be read, or any other failure
  kPrintResultAborted = 13,         // SJR_PRINTING_ABORTED: a DELETE_JOB stopped the send
  kPrintResultDeviceRefused = 14,   // an LPR acknowledgement was negative
};

// The LPR control file's limits for texts taken from the job (RFC 1179:
// 31 octets of user name, 99 of job name).
inline constexpr size_t kLprUserBytes = 31;
inline constexpr size_t kLprJobNameBytes = 99;

uint8_t printStateForConnectError(int error);
uint8_t printResultForSend(int sendResult);

// The control file's user and job name: the command's override whole, else
// the job's own text cut to the limit (at a character boundary). UTF-8;
// throws std::range_error for text that is not valid UTF-16.
std::string lprUserText(const std::u16string& override, const std::u16string& jobUserName);
std::string lprJobNameText(const std::u16string& override, const std::u16string& jobDocument);
// The UTF-8 text cut to at most maxBytes without splitting a character.
std::string cutUtf8(const std::string& text, size_t maxBytes);

// Thread function; takes over the PrintCommenceArgs* it is given. Ends with
// exit code 1.
DWORD WINAPI threadPrintNormalWorker(LPVOID parameter);

// Starts threadPrintNormalWorker on the arguments and closes its handle at
// once (the worker is not in the thread list). False when the thread could
// not be started; the arguments are then freed.
bool startPrintWorker(CHUXService& service, std::unique_ptr<PrintCommenceArgs> args);

// The worker's run, on the calling thread.
void runPrintWorker(CHUXService& service, const PrintCommenceArgs& args);

// Resumes a hooked job's paused spooler job and waits until the spooler
// has printed it. The spooler is asked on a copy of the job, without the
// job list lock; the shared job changes (no spooler job any more) only
// under it. True when the resume was taken.
bool releaseHeldSpoolerJob(CHUXService& service, const std::shared_ptr<CPrintJob>& job);

// Ends a release under the job list lock: a job that is still held is
// removed when a DELETE_JOB came meanwhile (its deleting flag), else its
// printing flag is cleared.
void endRelease(CHUXService& service, const std::shared_ptr<CPrintJob>& job);

}  // namespace client
