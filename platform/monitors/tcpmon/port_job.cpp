/*
 * Carries one print job to the printer in one of two ways, chosen by startPortJob from the port's
 * protocol once it has connected. A raw job passes each write straight to the connection. An LPR
 * job collects the data in a temporary file and sends it at end, because the protocol announces a
 * file's size before its bytes. Writes come first and end follows them; an LPR job destroyed
 * without a successful end tells the printer to forget it.
 */
#include "port_job.h"

#include <platform/machine_root.h>
#include <winerror.h>

#include <unistd.h>

#include <cerrno>
#include <string>

namespace tcpmon {
namespace {

class RawJob : public PortJob {
 public:
  explicit RawJob(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

  bool write(const BYTE* data, DWORD size, DWORD* written, DWORD* error) override {
    size_t sent = 0;
    // sendAll reports how much went out even when it fails, so *written is set either way.
    const bool ok = connection_->sendAll(data, size, error, &sent);
    *written = static_cast<DWORD>(sent);
    return ok;
  }

  bool end(DWORD* error) override { return connection_->finish(error); }

  bool read(BYTE* buffer, DWORD size, DWORD* got, DWORD*) override {
    *got = static_cast<DWORD>(connection_->receiveAvailable(buffer, size));
    return true;
  }

 private:
  std::unique_ptr<Connection> connection_;
};

// An unnamed file in the monitor's state folder: gone when closed.
int createSpoolFile(DWORD* error) {
  std::string path = (platform::stateFolder("tcpmon") / "jobXXXXXX").string();
  // mkstemp replaces the X's in place, so path then holds the real name to unlink.
  const int fd = ::mkstemp(path.data());
  if (fd < 0) {
    *error = errno == ENOSPC ? ERROR_DISK_FULL : ERROR_CANNOT_MAKE;
    return -1;
  }
  ::unlink(path.c_str());
  return fd;
}

class LprJob : public PortJob {
 public:
  LprJob(std::unique_ptr<Connection> connection, int spool, LprJobInfo info)
      : connection_(std::move(connection)), spool_(spool), info_(std::move(info)) {}
  ~LprJob() override {
    if (!ended_) lprAbortJob(*connection_);
    ::close(spool_);
  }

  bool write(const BYTE* data, DWORD size, DWORD* written, DWORD* error) override {
    *written = 0;
    while (*written < size) {
      // A write may take only part of the data, so the loop goes on from *written. size_ grows by
      // the same amount, to match the file when end announces it.
      const ssize_t n = ::write(spool_, data + *written, size - *written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *error = errno == ENOSPC ? ERROR_DISK_FULL : ERROR_WRITE_FAULT;
        return false;
      }
      *written += static_cast<DWORD>(n);
      size_ += static_cast<uint64_t>(n);
    }
    return true;
  }

  bool end(DWORD* error) override {
    char start[2] = {};
    // Must be settled before lprControlFile runs. A job starting with %! gets the o line; one
    // shorter than two bytes gets the l line.
    info_.postScript = ::pread(spool_, start, 2, 0) == 2 && start[0] == '%' && start[1] == '!';
    // The data file first: a daemon starts on a job when its control file
    // arrives.
    const bool ok = lprSendFile(*connection_, 3, lprFileName("dfA", info_.jobId, info_.host), spool_, size_, error) &&
                    lprSendFile(*connection_, 2, lprFileName("cfA", info_.jobId, info_.host), lprControlFile(info_),
                                error);
    ended_ = ok;
    return ok;
  }

  bool read(BYTE*, DWORD, DWORD* got, DWORD* error) override {
    *got = 0;
    *error = ERROR_NOT_SUPPORTED;
    return false;
  }

 private:
  std::unique_ptr<Connection> connection_;
  int spool_;
  LprJobInfo info_;
  uint64_t size_ = 0;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<PortJob> startPortJob(const PortConfig& config, const LprJobInfo& info, DWORD* error) {
  auto connection = Connection::open(config.address(), config.tcpPort(), error);
  if (!connection) return nullptr;
  if (config.protocol == PROTOCOL_RAWTCP_TYPE) return std::make_unique<RawJob>(std::move(connection));
  // The queue is checked before anything is spooled, so a refusal is reported by StartDocPort
  // rather than EndDocPort.
  if (!lprReceiveJob(*connection, config.queue, error)) return nullptr;
  const int spool = createSpoolFile(error);
  if (spool < 0) {
    // The printer has already accepted the job, and no LprJob exists yet whose destructor would
    // withdraw it.
    lprAbortJob(*connection);
    return nullptr;
  }
  return std::make_unique<LprJob>(std::move(connection), spool, info);
}

}  // namespace tcpmon
