// Remote-session information: on a terminal server the tray client runs in
// the user's remote session, and the print path wants the address of the
// thin client the user works from. Two remote-session libraries can know
// it: Terminal Services (WTSAPI32.dll) and a second one (WFAPI.dll, on
// servers that run its sessions only); both are loaded and bound by name at
// run time. The manager picks the one that serves the current session's
// client protocol (0 console, 1 ICA, 2 RDP).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velmora::remoting {

// All texts UTF-8.
struct RemoteSessionInfo {
  std::string clientName, userName, domainName, stationName;
  std::string clientAddress;   // dotted IPv4, or the text the library gives; empty when unknown
  std::string connectionName;  // the second library only
  int addressKind = 4;         // the second library only: 0 IPv4, 2 IPX, 4 other
  uint32_t sessionId = 0;      // Terminal Services only
};

class IRemoteServer;
class IRemoteSession;

class IRemoteService {
 public:
  virtual ~IRemoteService() = default;
  virtual std::vector<std::shared_ptr<IRemoteServer>> enumerateServers(const std::string& domain) = 0;
  virtual std::shared_ptr<IRemoteServer> currentServer() = 0;
  virtual std::shared_ptr<IRemoteSession> currentSession() = 0;
  virtual std::string name() const = 0;
};

class IRemoteServer {
 public:
  virtual ~IRemoteServer() = default;
  virtual std::string name() const = 0;
  // The current server lists none.
  virtual std::vector<std::shared_ptr<IRemoteSession>> sessions() = 0;
};

class IRemoteSession {
 public:
  virtual ~IRemoteSession() = default;
  // An empty record when the library cannot tell.
  virtual RemoteSessionInfo info() = 0;
  virtual std::shared_ptr<IRemoteServer> server() = 0;
};

// One per process (a boost serialization singleton). Not locked: the tray
// client asks from its pipe thread only.
class RemoteServiceManager {
 public:
  RemoteServiceManager();
  // The service for the current session's protocol, or none. Throws
  // std::runtime_error when Terminal Services cannot be bound ("Could not
  // load API from..." or "Could not load function: ...").
  std::shared_ptr<IRemoteService> getActiveService();
  // The cached service of the protocol, else a new one; none for a protocol
  // without a library, or when the second library is not installed.
  std::shared_ptr<IRemoteService> getService(uint16_t protocol);

  static RemoteServiceManager& instance();

 private:
  std::map<uint16_t, std::u16string> libraries_;
  std::map<uint16_t, std::shared_ptr<IRemoteService>> services_;
};

// The answer to tray pipe message 11: the thin client's address, empty when
// no library knows it or binding fails. Never throws.
std::u16string thinClientAddress();

}  // namespace velmora::remoting
