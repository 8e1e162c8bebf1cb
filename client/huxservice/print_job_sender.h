// Sends one job file to a printing device: as a raw byte stream to the
// device's port, or with the line printer daemon exchange of RFC 1179
// (receive job, control file, data file). One sender serves one send; it
// owns its socket and closes it gracefully when the send ends.
//
// The print worker's road:
//   PrintJobSender sender(PrintTimeouts::fromSettings(settings));
//   if (int error = sender.connect(address, port)) -> report the print state for error
//   PrintProgressReporter progress(server, serverPort, jobId, stopWhenDeleting);
//   int result = lpr ? sender.sendLpr(file, kPrintBlockSize, lprJob, progress)
//                    : sender.sendRaw(file, kPrintBlockSize, progress);
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "client/huxservice/print_socket.h"

struct ServiceSettings;

namespace client {

// The block size both print workers use, and the largest one taken.
inline constexpr size_t kPrintBlockSize = 1400;
inline constexpr size_t kMaxPrintBlockSize = 10000;

// How the sends end.
enum PrintSendResult : int {
  kPrintSent = 0,                // sent, and for LPR acknowledged
  kPrintFileUnreadable = 1,      // the data file cannot be opened or read
  kPrintDataRefused = 2,         // a data block was not taken in time, or only in part
  kPrintAborted = 3,             // the observer asked to stop
  kPrintProtocolWriteFailed = 4,  // an LPR command or the control file could not be written
  kPrintAckMissing = 5,          // an LPR acknowledgement did not come
  kPrintAckNegative = 6,         // an LPR acknowledgement was negative
};

// PrintJobSender::readAck.
enum LprAck : int { kLprAckFailed = 0, kLprAckNegative = 1, kLprAckPositive = 2 };

// Each wait of 0 switches the wait off: the call blocks instead.
struct PrintTimeouts {
  std::chrono::milliseconds send{0};        // writability before each data block
  std::chrono::milliseconds lprSend{0};     // writability before each LPR command
  std::chrono::milliseconds lprReceive{0};  // each LPR acknowledgement
  std::chrono::milliseconds close{0};       // each read of the graceful close

  // From PrintSendTimeout, PrintLPRProtocolSendTimeout,
  // PrintLPRProtocolReceiveTimeout and PrintCloseSocketTimeout (seconds).
  static PrintTimeouts fromSettings(const ServiceSettings& settings);
};

// The texts of one LPR job, UTF-8. Control characters in the user and the
// job name are sent as blanks: a line break there would add control-file
// commands of its own.
struct LprJob {
  std::string queue{};  // the queue on the device; must be free of control characters
  std::string user{};     // the P line
  std::string jobName{};  // the J and N lines
  int jobNumber = 0;    // 0 to 999, written as three digits
};

// What a send reports while it runs, and how it is stopped. Every call comes
// on the sending thread.
class PrintSendObserver {
 public:
  virtual ~PrintSendObserver() = default;
  // The data transfer begins (raw: the file is open; LPR: the device took
  // the data file's announcement).
  virtual void transferStarting() {}
  // After each data block, with the bytes sent so far; the blocks go out in
  // runs, so the count may run ahead of the device by the run in hand.
  virtual void blockSent(uint64_t totalBytes) { (void)totalBytes; }
  // Asked after each data block; true ends the send with kPrintAborted.
  virtual bool stopRequested() { return false; }
  // The send has ended, however it ended.
  virtual void transferEnded() {}
};

class PrintJobSender {
 public:
  explicit PrintJobSender(const PrintTimeouts& timeouts);
  ~PrintJobSender();
  PrintJobSender(const PrintJobSender&) = delete;
  PrintJobSender& operator=(const PrintJobSender&) = delete;

  // As PrintSocket::connect: 0, -1, kPrintAddressUnusable or the Winsock
  // error of the connect.
  int connect(const std::string& host, uint16_t port);

  // A PrintSendResult. blockSize is taken up to kMaxPrintBlockSize.
  int sendRaw(const std::u16string& dataFile, size_t blockSize, PrintSendObserver& observer);
  int sendLpr(const std::u16string& dataFile, size_t blockSize, const LprJob& job, PrintSendObserver& observer);

  // One acknowledgement byte of the device: a LprAck.
  int readAck();

 private:
  int sendData(HANDLE file, size_t blockSize, PrintSendObserver& observer);
  int writeRun(const char* bytes, int count);
  int writeProtocol(const std::string& bytes);
  int lprStep(const std::string& bytes);

  PrintTimeouts timeouts_;
  std::unique_ptr<IPrintSocket> socket_;
};

}  // namespace client
