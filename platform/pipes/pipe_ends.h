// The objects behind pipe handles: a server instance and a client end.
#pragma once

#include "pipe_connection.h"
#include "pipe_namespace.h"

#include <platform/stream.h>

#include <memory>
#include <mutex>
#include <vector>

namespace platform::pipes {

// What both ends share: the read mode, the directions the handle may use
// and the connection, when there is one.
class PipeEnd : public Stream {
 public:
  bool read(void* buffer, DWORD size, DWORD* got) override;
  bool write(const void* data, DWORD size, DWORD* written) override;
  bool flush() override;

  // SetNamedPipeHandleState's read mode.
  bool setReadMode(DWORD mode);
  bool peerCredentials(PeerCredentials* out);
  // The identity the client presented (server instances; nothing when the
  // client is taken as the connection's user).
  bool presentedIdentity(std::optional<Identity>* out);
  virtual bool isServer() const = 0;

 protected:
  PipeEnd(bool messageType, DWORD readMode, bool mayRead, bool mayWrite);
  // The connection, or null with the error a call without one gets.
  virtual std::shared_ptr<PipeConnection> connection() = 0;

  const bool messageType_;

 private:
  std::mutex modeMutex_;
  DWORD readMode_;
  const bool mayRead_;
  const bool mayWrite_;
};

class PipeInstance : public PipeEnd {
 public:
  // CreateNamedPipeW after its arguments were checked.
  static HANDLE create(std::u16string_view name, const PipeSettings& settings, DWORD readMode,
                       bool firstInstance, const void* securityDescriptor);
  ~PipeInstance() override;

  bool connect();     // ConnectNamedPipe
  bool disconnect();  // DisconnectNamedPipe
  bool isServer() const override { return true; }

 protected:
  std::shared_ptr<PipeConnection> connection() override;
  // Ends a ConnectNamedPipe or a read still waiting on the instance.
  void lastHandleClosed() override;

 private:
  PipeInstance(std::shared_ptr<PipeNamespace> ns, std::string id, const PipeSettings& settings, DWORD readMode,
               UniqueFd record, UniqueFd listener, const void* securityDescriptor);
  bool admitted(const PipeConnection& client) const;

  const std::shared_ptr<PipeNamespace> ns_;
  const std::string id_;
  // The instance's own copy of the creator's descriptor, as Windows keeps
  // one with the object; empty for default security.
  const std::vector<BYTE> securityDescriptor_;
  const UniqueFd record_;  // the locked instance file

  std::mutex connectMutex_;  // one ConnectNamedPipe at a time
  std::mutex stateMutex_;
  bool closed_ = false;
  UniqueFd listener_;  // while listening
  std::shared_ptr<PipeConnection> connection_;  // while connected
};

class PipeClient : public PipeEnd {
 public:
  PipeClient(std::shared_ptr<PipeConnection> connection, bool messageType, bool mayRead, bool mayWrite);
  ~PipeClient() override;
  bool isServer() const override { return false; }

 protected:
  std::shared_ptr<PipeConnection> connection() override { return connection_; }
  void lastHandleClosed() override { connection_->shutdown(); }

 private:
  const std::shared_ptr<PipeConnection> connection_;
};

}  // namespace platform::pipes
