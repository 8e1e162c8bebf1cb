/*
 * Receives print jobs over raw TCP and LPR and keeps them in memory for inspection. One thread per
 * listening socket accepts connections and gives each its own thread, which reads the stream into
 * a job and hands it to record(). Observers get copies through jobs() or block in waitForJobs(),
 * which record() wakes. The mutex guards the jobs, the refused queues, the open descriptors and
 * the stopping flag. To shut down, the destructor first wakes the blocked threads by shutting down
 * their sockets, then joins them, and only then closes the listeners.
 */
#include "printer_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace peers {
namespace {

// Limits each wait for more data, not a whole transfer: a slow sender may take longer as long as
// no pause reaches ten seconds.
constexpr int kReadTimeoutMs = 10000;

// Reads up to `size` bytes; 0 at end of stream, -1 on error or time-out.
ssize_t readSome(int fd, void* buffer, size_t size) {
  pollfd p{fd, POLLIN, 0};
  // poll returns 0 on a time-out, which must not be passed on as 0, because callers take that for
  // the end of the stream.
  if (::poll(&p, 1, kReadTimeoutMs) <= 0) return -1;
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// Reads and drops `size` bytes.
bool skipExactly(int fd, uint64_t size) {
  char buffer[65536];
  while (size > 0) {
    // The minimum is taken in 64 bits before the cast. For 100000 bytes the first read asks for
    // 65536 and, if that is filled, the second for 34464.
    const ssize_t n = readSome(fd, buffer, static_cast<size_t>(std::min<uint64_t>(size, sizeof buffer)));
    if (n <= 0) return false;
    size -= static_cast<uint64_t>(n);
  }
  return true;
}

bool readExactly(int fd, std::string* out, size_t size) {
  // The string gets its full size before reading, so after a false result its tail is zero bytes
  // and not received data.
  out->resize(size);
  size_t got = 0;
  while (got < size) {
    const ssize_t n = readSome(fd, out->data() + got, size - got);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// One LPR command line: its code byte and the text up to LF. Nothing at a
// clean end of stream.
std::optional<std::pair<uint8_t, std::string>> readCommand(int fd) {
  std::string line;
  char c = 0;
  for (;;) {
    // Reads one byte at a time so as not to take anything beyond the line feed; the bytes that
    // follow may belong to a file and are read by other functions.
    const ssize_t n = readSome(fd, &c, 1);
    if (n <= 0) {
      // A time-out or an error before the first byte ends up here as well and looks like a clean
      // end to the caller.
      if (line.empty()) return std::nullopt;
      throw std::runtime_error("stream ended inside a command line");
    }
    if (c == '\n') break;
    line += c;
    if (line.size() > 4096) throw std::runtime_error("command line too long");
  }
  // The code byte is the first character, so a line without one cannot be split. A line of 0x02
  // followed by "lp" gives the code 2 and the text "lp".
  if (line.empty()) throw std::runtime_error("empty command line");
  return std::make_pair(static_cast<uint8_t>(line[0]), line.substr(1));
}

// MSG_NOSIGNAL keeps a peer that has gone from killing the process with SIGPIPE. The result is
// ignored.
void sendByte(int fd, uint8_t b) { ::send(fd, &b, 1, MSG_NOSIGNAL); }

// Splits each line into its command letter and operand, so "Palice" becomes 'P' and "alice".
// Faults are added to errors and parsing goes on, so one pass can report several.
std::vector<std::pair<char, std::string>> parseControlFile(const std::string& text, std::vector<std::string>* errors) {
  std::vector<std::pair<char, std::string>> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      errors->push_back("control file does not end with a line feed");
      end = text.size();
    }
    const std::string line = text.substr(start, end - start);
    // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and
    // count as control characters. Each such character adds its own entry.
    for (unsigned char c : line)
      if (c < 0x20 || c == 0x7f) errors->push_back("control character in control file line: " + line);
    if (!line.empty()) lines.emplace_back(line[0], line.substr(1));
    start = end + 1;
  }
  auto has = [&lines](char command) {
    for (auto& [c, operand] : lines)
      if (c == command) return true;
    return false;
  };
  if (!has('H')) errors->push_back("control file has no H (host) line");
  if (!has('P')) errors->push_back("control file has no P (user) line");
  return lines;
}

}  // namespace

PrinterReceiver::PrinterReceiver() : PrinterReceiver(Options()) {}

PrinterReceiver::PrinterReceiver(Options options) : options_(std::move(options)) {
  // Both ports are bound before any thread runs, so clients can connect as soon as the constructor
  // returns.
  rawFd_ = listen(options_.rawPort, &rawPort_);
  lprFd_ = listen(options_.lprPort, &lprPort_);
  threads_.emplace_back([this] { acceptLoop(rawFd_, ReceivedJob::Kind::kRaw); });
  threads_.emplace_back([this] { acceptLoop(lprFd_, ReceivedJob::Kind::kLpr); });
}

PrinterReceiver::~PrinterReceiver() {
  {
    // Setting the flag and shutting the sockets down under one lock leaves no gap: a connection is
    // either in openFds_ and gets shut down here, or its accept loop sees stopping_ and closes it.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(rawFd_, SHUT_RDWR);
  ::shutdown(lprFd_, SHUT_RDWR);
  // Threads started while stopping are added under the lock; join them all.
  for (;;) {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      // The threads are moved out under the lock but joined without it, because a serving thread
      // needs the mutex to finish. The loop repeats until no further threads have been added.
      threads.swap(threads_);
    }
    if (threads.empty()) break;
    for (auto& t : threads) t.join();
  }
  ::close(rawFd_);
  ::close(lprFd_);
}

// With port 0 the system picks one, and *boundPort receives the actual number in either case.
int PrinterReceiver::listen(uint16_t port, uint16_t* boundPort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, options_.address.c_str(), &address.sin_addr) != 1)
    throw std::runtime_error("bad receiver address " + options_.address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot listen on port " + std::to_string(port));
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *boundPort = ntohs(address.sin_port);
  return fd;
}

void PrinterReceiver::acceptLoop(int listenFd, ReceivedJob::Kind kind) {
  for (;;) {
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // These errors concern a single call or a client that gave up early, so the listener carries
      // on.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // shut down
    }
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    // The descriptor is registered before its thread exists, and the thread needs this same lock
    // to remove it, so the entry is there whenever it is erased.
    openFds_.push_back(fd);
    threads_.emplace_back([this, fd, kind] {
      kind == ReceivedJob::Kind::kRaw ? serveRaw(fd) : serveLpr(fd);
      std::lock_guard lock(mutex_);
      // Removing and closing happen under one lock, so the destructor cannot shut down a number
      // that has been closed and given to something else.
      std::erase(openFds_, fd);
      ::close(fd);
    });
  }
}

void PrinterReceiver::serveRaw(int fd) {
  ReceivedJob job;
  job.kind = ReceivedJob::Kind::kRaw;
  char buffer[65536];
  for (;;) {
    const ssize_t n = readSome(fd, buffer, sizeof buffer);
    // Raw printing has no end marker, so the end of the stream, an error and a time-out all finish
    // the job. A connection without data is recorded as an empty job.
    if (n <= 0) break;
    job.dataSize += static_cast<uint64_t>(n);
    if (!options_.discardData) job.data.append(buffer, static_cast<size_t>(n));
  }
  job.complete = true;
  record(std::move(job));
}

void PrinterReceiver::serveLpr(int fd) {
  ReceivedJob job;
  job.kind = ReceivedJob::Kind::kLpr;
  bool haveControl = false, haveData = false;
  try {
    auto command = readCommand(fd);
    if (!command) return;  // a connection that said nothing is no job
    if (command->first != 0x02) {
      job.protocolErrors.push_back("first command is not receive-job (0x02)");
      sendByte(fd, 1);
      record(std::move(job));
      return;
    }
    job.queue = command->second;
    {
      std::lock_guard lock(mutex_);
      // A refused queue gets the negative answer 1 and leaves no job behind, unlike a wrong first
      // command, which is recorded with its error.
      if (refusedQueues_.count(job.queue)) {
        sendByte(fd, 1);
        return;
      }
    }
    sendByte(fd, 0);
    // Each round receives one file, and the sender ends the job by closing the stream. Every step
    // is answered with one byte, 0 to go on or 1 to refuse.
    while (auto sub = readCommand(fd)) {
      const auto [code, operand] = *sub;
      if (code == 0x01) {  // abort job
        job.protocolErrors.push_back("job aborted by the sender");
        break;
      }
      if (code != 0x02 && code != 0x03) {
        job.protocolErrors.push_back("unknown subcommand " + std::to_string(code));
        sendByte(fd, 1);
        break;
      }
      const size_t space = operand.find(' ');
      if (space == std::string::npos) throw std::runtime_error("subcommand without a file name");
      // The operand is a byte count, a space and a name: "125 cfA001host" gives 125 and
      // "cfA001host".
      const unsigned long long count = std::stoull(operand.substr(0, space));
      const std::string name = operand.substr(space + 1);
      sendByte(fd, 0);
      std::string content, terminator;
      // Only data files can be dropped. The control file is needed for parsing after the loop,
      // whatever the options say.
      const bool dropped = code == 0x03 && options_.discardData;
      if (!(dropped ? skipExactly(fd, count) : readExactly(fd, &content, count)) || !readExactly(fd, &terminator, 1))
        throw std::runtime_error("stream ended inside a file");
      if (terminator[0] != '\0') job.protocolErrors.push_back("file not followed by a NUL byte: " + name);
      sendByte(fd, 0);
      if (code == 0x02) {
        if (name.rfind("cf", 0) != 0) job.protocolErrors.push_back("control file name does not start with cf");
        job.controlFileName = name;
        job.controlFile = std::move(content);
        haveControl = true;
      } else {
        if (name.rfind("df", 0) != 0) job.protocolErrors.push_back("data file name does not start with df");
        job.dataFileName = name;
        // Taken from the announced count because content is empty when the data was dropped. A
        // second data file replaces the first.
        job.dataSize = count;
        job.data = std::move(content);
        haveData = true;
      }
    }
  } catch (const std::exception& e) {
    // The error becomes part of the job, which is still recorded with everything that arrived
    // before it.
    job.protocolErrors.push_back(e.what());
  }
  // Done after the loop so that a control file is parsed even if the connection broke off later.
  if (haveControl) job.controlLines = parseControlFile(job.controlFile, &job.protocolErrors);
  job.complete = haveControl && haveData;
  record(std::move(job));
}

void PrinterReceiver::record(ReceivedJob job) {
  std::lock_guard lock(mutex_);
  if (options_.outputFolder) {
    // Numbers start at 1 and follow the order of recording; the lock keeps two threads from
    // choosing the same one. The files are written before the job is published, so a woken waiter
    // finds them.
    const auto base = *options_.outputFolder / ("job-" + std::to_string(jobs_.size() + 1));
    std::ofstream(base.string() + ".data", std::ios::binary) << job.data;
    if (job.kind == ReceivedJob::Kind::kLpr) std::ofstream(base.string() + ".control", std::ios::binary) << job.controlFile;
  }
  jobs_.push_back(std::move(job));
  changed_.notify_all();
}

void PrinterReceiver::refuseQueue(const std::string& queue) {
  std::lock_guard lock(mutex_);
  refusedQueues_.insert(queue);
}

std::vector<ReceivedJob> PrinterReceiver::jobs() const {
  std::lock_guard lock(mutex_);
  // Returns a copy made under the lock, so the caller can read it while new jobs arrive.
  return jobs_;
}

bool PrinterReceiver::waitForJobs(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Counts all jobs since the start, not new ones: with three recorded, waiting for two returns
  // true at once. False means the time ran out first.
  return changed_.wait_for(lock, timeout, [&] { return jobs_.size() >= count; });
}

}  // namespace peers
