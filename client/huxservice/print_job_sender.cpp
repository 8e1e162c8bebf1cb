#include "client/huxservice/print_job_sender.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "common/scoped_handle.h"
#include "common/service_settings.h"

namespace client {
namespace {

constexpr DWORD kComputerNameCapacity = 256;
constexpr size_t kReadRun = 64 * 1024;

std::chrono::milliseconds seconds(uint32_t value) { return std::chrono::milliseconds(uint64_t{value} * 1000); }

bool isControlCharacter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

// A text for one control-file line: every control character becomes a blank,
// so that the text stays on its own line and adds no command.
std::string lineText(std::string text) {
  std::replace_if(text.begin(), text.end(), isControlCharacter, ' ');
  return text;
}

std::string localHostName() {
  char name[kComputerNameCapacity + 1] = {};
  DWORD size = sizeof name;
  if (!GetComputerNameA(name, &size)) return "localhost";
  return lineText(std::string(name, size));
}

// "007" for job 7; the job number always has three digits.
std::string threeDigits(int jobNumber) {
  char digits[4];
  std::snprintf(digits, sizeof digits, "%03d", ((jobNumber % 1000) + 1000) % 1000);
  return digits;
}

int ackResult(int ack) {
  if (ack == kLprAckPositive) return kPrintSent;
  return ack == kLprAckNegative ? kPrintAckNegative : kPrintAckMissing;
}

ScopedHandle openForReading(const std::u16string& path) {
  HANDLE file = CreateFileW(reinterpret_cast<LPCWSTR>(path.c_str()), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return ScopedHandle(file == INVALID_HANDLE_VALUE ? nullptr : file);
}

// Ends one send on every way out: the socket closed gracefully, the data file
// closed (by its own handle) and the observer told.
class SendGuard {
 public:
  SendGuard(IPrintSocket& socket, PrintSendObserver& observer) : socket_(socket), observer_(observer) {}
  ~SendGuard() {
    socket_.close();
    observer_.transferEnded();
  }
  SendGuard(const SendGuard&) = delete;
  SendGuard& operator=(const SendGuard&) = delete;

 private:
  IPrintSocket& socket_;
  PrintSendObserver& observer_;
};

// Makes a socket blocking again when the data is sent: the LPR steps after
// it and the close block in their calls when their waits are off.
class BlockingAgain {
 public:
  BlockingAgain(IPrintSocket& socket, bool needed) : socket_(socket), needed_(needed) {}
  ~BlockingAgain() {
    if (needed_) socket_.setBlocking(true);
  }
  BlockingAgain(const BlockingAgain&) = delete;
  BlockingAgain& operator=(const BlockingAgain&) = delete;

 private:
  IPrintSocket& socket_;
  bool needed_;
};

}  // namespace

PrintTimeouts PrintTimeouts::fromSettings(const ServiceSettings& settings) {
  PrintTimeouts t;
  t.send = seconds(settings.printSendTimeout);
  t.lprSend = seconds(settings.printLprProtocolSendTimeout);
  t.lprReceive = seconds(settings.printLprProtocolReceiveTimeout);
  t.close = seconds(settings.printCloseSocketTimeout);
  return t;
}

PrintJobSender::PrintJobSender(const PrintTimeouts& timeouts)
    : timeouts_(timeouts), socket_(std::make_unique<PrintSocket>(timeouts.close)) {}

PrintJobSender::~PrintJobSender() = default;

int PrintJobSender::connect(const std::string& host, uint16_t port) {
  socket_->init();
  return socket_->connect(host, port);
}

int PrintJobSender::readAck() {
  if (timeouts_.lprReceive.count() != 0 && !socket_->waitReadable(timeouts_.lprReceive)) return kLprAckFailed;
  char ack = 0;
  if (socket_->read(&ack, 1) != 1) return kLprAckFailed;
  return ack == 0 ? kLprAckPositive : kLprAckNegative;
}

int PrintJobSender::writeProtocol(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    if (timeouts_.lprSend.count() != 0 && !socket_->waitWritable(timeouts_.lprSend)) return kPrintProtocolWriteFailed;
    const int sent = socket_->write(bytes.data() + done, static_cast<int>(bytes.size() - done));
    if (sent <= 0) return kPrintProtocolWriteFailed;
    done += static_cast<size_t>(sent);
  }
  return kPrintSent;
}

// One LPR command and its acknowledgement.
int PrintJobSender::lprStep(const std::string& bytes) {
  if (const int result = writeProtocol(bytes)) return result;
  return ackResult(readAck());
}

// One run of data blocks, all of it. With a send wait the socket is non-blocking:
// the block goes straight out while the device keeps up, and only a full
// connection waits, each time at most the send wait.
int PrintJobSender::writeRun(const char* bytes, int count) {
  int done = 0;
  while (done < count) {
    const int sent = socket_->write(bytes + done, count - done);
    if (sent > 0) {
      done += sent;
    } else if (timeouts_.send.count() == 0 || sent == 0 || WSAGetLastError() != WSAEWOULDBLOCK ||
               !socket_->waitWritable(timeouts_.send)) {
      return kPrintDataRefused;
    }
  }
  return kPrintSent;
}

// The device gets the data blocks in runs: a TCP stream keeps no block
// boundaries, and one send call per run costs a fraction of one per block.
// Each block is still counted and the stop request asked after it, as it
// joins the run; a stop sends the run up to that block and no further.
int PrintJobSender::sendData(HANDLE file, size_t blockSize, PrintSendObserver& observer) {
  blockSize = blockSize == 0 ? kPrintBlockSize : std::min(blockSize, kMaxPrintBlockSize);
  // The file is read a run of whole blocks at a time (never whole).
  std::vector<char> run(blockSize * std::max<size_t>(1, kReadRun / blockSize));
  const bool timed = timeouts_.send.count() != 0;
  if (timed && !socket_->setBlocking(false)) return kPrintDataRefused;
  const BlockingAgain blockingAgain(*socket_, timed);
  uint64_t total = 0;
  for (;;) {
    DWORD got = 0;
    // A file that cannot be read to its end is not reported as printed.
    if (!ReadFile(file, run.data(), static_cast<DWORD>(run.size()), &got, nullptr)) return kPrintFileUnreadable;
    if (got == 0) return kPrintSent;
    size_t taken = 0;
    bool stop = false;
    while (taken < got && !stop) {
      const size_t count = std::min<size_t>(blockSize, got - taken);
      taken += count;
      total += count;
      observer.blockSent(total);
      stop = observer.stopRequested();
    }
    if (const int result = writeRun(run.data(), static_cast<int>(taken))) return result;
    if (stop) return kPrintAborted;
  }
}

int PrintJobSender::sendRaw(const std::u16string& dataFile, size_t blockSize, PrintSendObserver& observer) {
  SendGuard guard(*socket_, observer);
  const ScopedHandle file = openForReading(dataFile);
  if (!file.valid()) return kPrintFileUnreadable;
  observer.transferStarting();
  return sendData(file.get(), blockSize, observer);
}

int PrintJobSender::sendLpr(const std::u16string& dataFile, size_t blockSize, const LprJob& job,
                            PrintSendObserver& observer) {
  SendGuard guard(*socket_, observer);
  const std::string host = localHostName();
  const ScopedHandle file = openForReading(dataFile);
  LARGE_INTEGER size{};
  if (!file.valid() || !GetFileSizeEx(file.get(), &size)) return kPrintFileUnreadable;
  // The queue ends the receive-job command line; a line break in it would
  // make the device read the rest as commands.
  if (std::any_of(job.queue.begin(), job.queue.end(), isControlCharacter)) return kPrintProtocolWriteFailed;

  const std::string number = threeDigits(job.jobNumber);
  const std::string user = lineText(job.user), name = lineText(job.jobName);
  const std::string control = "H" + host + "\n" + "P" + user + "\n" + "J" + name + "\n" + "ldfA" + number + host +
                              "\n" + "UdfA" + number + host + "\n" + "N" + name + "\n";

  if (const int result = lprStep("\x02" + job.queue + "\n")) return result;
  if (const int result = lprStep("\x02" + std::to_string(control.size()) + " cfA" + number + host + "\n"))
    return result;
  if (const int result = lprStep(control + std::string(1, '\0'))) return result;
  // The size goes out whole, in 64 bits: a job over 4 GiB announces its own
  // length.
  if (const int result =
          lprStep("\x03" + std::to_string(static_cast<uint64_t>(size.QuadPart)) + " dfA" + number + host + "\n"))
    return result;

  observer.transferStarting();
  if (const int result = sendData(file.get(), blockSize, observer)) return result;
  return lprStep(std::string(1, '\0'));
}

}  // namespace client
