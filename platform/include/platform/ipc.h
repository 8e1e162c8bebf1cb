// Local calls between the stand-in's processes: a client sends a request and
// waits for its reply over a Unix stream socket; the server runs each
// connection on a thread of its own and knows the caller by its peer
// credentials. Each frame is a u32 length and that many bytes.
//
// This is the stand-in's counterpart of the system's local RPC: the spooler
// and the service control manager serve their APIs through it.
#pragma once

#include <platform/peer_credentials.h>
#include <platform/wire.h>

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace platform {

// One connection's state on the server side; handlers may keep per-caller
// objects (open printer handles, ...) in `session`, released when the
// connection closes.
struct IpcConnection {
  PeerCredentials peer;
  std::shared_ptr<void> session;
};

class IpcServer {
 public:
  // Returns the reply to one request. An exception ends the connection.
  using Handler = std::function<Bytes(IpcConnection& connection, const Bytes& request)>;

  IpcServer(std::filesystem::path socketPath, Handler handler);
  ~IpcServer();  // stops accepting, ends every connection, joins its threads
  IpcServer(const IpcServer&) = delete;
  IpcServer& operator=(const IpcServer&) = delete;

  // Binds and starts accepting; false (with errno-free diagnostics on stderr)
  // when the socket cannot be bound, for example because a live server
  // already holds it.
  bool start();
  void stop();

 private:
  void acceptLoop();
  void serve(uint64_t id, int fd);
  void joinFinished();

  std::filesystem::path path_;
  Handler handler_;
  int listenFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  std::mutex connectionsMutex_;
  uint64_t nextConnection_ = 0;
  std::map<uint64_t, int> connectionFds_;
  std::map<uint64_t, std::thread> connectionThreads_;
  std::vector<uint64_t> finished_;
};

class IpcClient {
 public:
  explicit IpcClient(std::filesystem::path socketPath);
  ~IpcClient();
  IpcClient(const IpcClient&) = delete;
  IpcClient& operator=(const IpcClient&) = delete;

  // Sends one request and waits for the reply; nothing when the server is
  // absent or the connection broke (a later call reconnects).
  std::optional<Bytes> call(const Bytes& request);

 private:
  bool ensureConnected();
  void disconnect();

  std::filesystem::path path_;
  std::mutex mutex_;
  int fd_ = -1;
};

// The reply form of the stand-in's services (spooler, service control): a
// u32 BOOL result, the u32 last error, then the operation's results.
struct CallReply {
  bool ok = false;
  DWORD error = 0;
  Bytes payload;
};

// Sends the request and decodes the reply; a missing server gives a failed
// reply with `unavailableError`, a malformed reply RPC_S_CALL_FAILED.
CallReply callWithReply(IpcClient& client, const WireWriter& request, DWORD unavailableError);
Bytes successReply(const WireWriter& results = WireWriter());
Bytes failureReply(DWORD error);

}  // namespace platform
