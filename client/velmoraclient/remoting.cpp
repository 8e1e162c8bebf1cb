/*
 * Finds out about remote sessions through two libraries bound at run time, hidden behind one
 * internal interface. The manager asks for the current client protocol, then creates or reuses the
 * service for it; the service hands out servers, and servers hand out sessions. A session's query
 * runs back through its server to the service's bound library, which fills a plain record.
 * Sessions share ownership of their server, while servers hold only a reference to their service,
 * so the manager's cache must keep services alive. Binding failures travel as exceptions until the
 * thin-client lookup turns them into an empty address.
 */
#include "remoting.h"

#include <windows.h>
#include <wtsapi32.h>

#include <boost/serialization/singleton.hpp>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "common/string_helpers.h"
#include "wfapi.h"

namespace velmora::remoting {
namespace {

constexpr uint16_t kConsole = 0, kIca = 1, kRdp = 2;
constexpr char kCurrentServerName[] = "Current Server";

// A library function by name; "Could not load function: NAME" when missing.
template <typename Function>
Function bind(HMODULE library, const char* name) {
  // The cast below is unchecked: the function type the caller gives must match the signature of
  // the named export.
  auto* address = GetProcAddress(library, name);
  if (!address) throw std::runtime_error(std::string("Could not load function: ") + name);
  return reinterpret_cast<Function>(address);
}

std::string dotted(unsigned a, unsigned b, unsigned c, unsigned d) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", a & 0xFF, b & 0xFF, c & 0xFF, d & 0xFF);
  return text;
}

// The bytes of an address array read as a narrow text, within the array.
std::string textWithin(const void* bytes, size_t size) {
  // A text that fills its array has no terminator; the bound stops the reading at the array's end.
  const char* text = static_cast<const char*>(bytes);
  return std::string(text, strnlen(text, size));
}

std::string utf8(const char16_t* text) { return text ? wideToUtf8(text) : std::string(); }

// The calls both libraries have alike: a list of servers of a domain, a
// server opened by name and the sessions of a server, each list released
// with the library's own call.
template <typename ServerInfo, typename Enumerate, typename Free>
std::vector<std::u16string> listServerNames(Enumerate enumerate, Free free, const std::u16string& domain) {
  // The library call takes a writable string, so it gets a copy and the caller's text stays
  // constant.
  std::u16string name = domain;
  ServerInfo* servers = nullptr;
  DWORD count = 0;
  const BOOL listed = enumerate(name.data(), 0, 1, &servers, &count);
  std::vector<std::u16string> names;
  // A failed call yields an empty list. Entries without a name are left out, so the result can be
  // shorter than the count.
  for (DWORD i = 0; listed && i < count; ++i)
    if (servers[i].pServerName) names.emplace_back(servers[i].pServerName);
  // The names are copied by now; the entries point into this block and must not be used after it
  // is released.
  if (servers) free(servers);
  return names;
}

template <typename Open>
HANDLE openByName(Open open, const std::u16string& name) {
  std::u16string copy = name;
  return open(copy.data());
}

template <typename SessionInfo, typename Enumerate, typename Free>
std::vector<DWORD> listSessionIds(Enumerate enumerate, Free free, HANDLE server) {
  SessionInfo* sessions = nullptr;
  DWORD count = 0;
  std::vector<DWORD> ids;
  // A failed enumeration and a server without sessions both give an empty list; the caller cannot
  // tell them apart.
  if (enumerate(server, 0, 1, &sessions, &count))
    for (DWORD i = 0; i < count; ++i) ids.push_back(sessions[i].SessionId);
  if (sessions) free(sessions);
  return ids;
}

// What a service needs of its library, bound once when the service is made.
class RemoteApi {
 public:
  virtual ~RemoteApi() = default;
  virtual std::vector<std::u16string> serverNames(const std::u16string& domain) = 0;
  virtual HANDLE openServer(const std::u16string& name) = 0;
  virtual std::vector<DWORD> sessionIds(HANDLE server) = 0;
  // Failure is reported by fields left at their defaults, not by an exception.
  virtual RemoteSessionInfo sessionInfo(HANDLE server, DWORD session) = 0;
};

// A returned buffer, released by the library's own call on every path.
template <typename Free>
class LibraryBuffer {
 public:
  explicit LibraryBuffer(Free free) : free_(free) {}
  ~LibraryBuffer() {
    if (buffer_) free_(buffer_);
  }
  LibraryBuffer(const LibraryBuffer&) = delete;
  LibraryBuffer& operator=(const LibraryBuffer&) = delete;
  // Meant for one query per object: a second one would overwrite the pointer, and the first block
  // would not be released.
  LPWSTR* receive() { return &buffer_; }
  // Null when the call gave no buffer or fewer bytes than needed, so a short reply is never read
  // as a whole structure. The pointer is valid only while this object lives.
  template <typename T>
  const T* as(DWORD bytes, DWORD needed = sizeof(T)) const {
    return buffer_ && bytes >= needed ? reinterpret_cast<const T*>(buffer_) : nullptr;
  }

 private:
  Free free_;
  LPWSTR buffer_ = nullptr;
};

class WtsApi final : public RemoteApi {
 public:
  static constexpr char16_t kLibrary[] = u"WTSAPI32.dll";

  // Throws at the first missing export, so an object that exists has all its function pointers
  // set. Nothing unloads the library, which keeps them valid.
  WtsApi() {
    HMODULE library = LoadLibraryW(kLibrary);
    if (!library) throw std::runtime_error("Could not load API from" + wideToUtf8(kLibrary));
    enumerateServers_ = bind<decltype(&WTSEnumerateServersW)>(library, "WTSEnumerateServersW");
    free_ = bind<decltype(&WTSFreeMemory)>(library, "WTSFreeMemory");
    openServer_ = bind<decltype(&WTSOpenServerW)>(library, "WTSOpenServerW");
    query_ = bind<decltype(&WTSQuerySessionInformationW)>(library, "WTSQuerySessionInformationW");
    enumerateSessions_ = bind<decltype(&WTSEnumerateSessionsW)>(library, "WTSEnumerateSessionsW");
  }

  // The client protocol of the calling session; 0 when it cannot be asked.
  uint16_t currentProtocol() {
    LibraryBuffer buffer(free_);
    DWORD bytes = 0;
    // A failure looks like the console protocol, which makes getActiveService go on to ask the
    // second library.
    if (!query_(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, WTSClientProtocolType, buffer.receive(), &bytes))
      return kConsole;
    const auto* protocol = buffer.as<USHORT>(bytes);
    return protocol ? *protocol : kConsole;
  }

  std::vector<std::u16string> serverNames(const std::u16string& domain) override {
    return listServerNames<WTS_SERVER_INFOW>(enumerateServers_, free_, domain);
  }
  HANDLE openServer(const std::u16string& name) override { return openByName(openServer_, name); }
  std::vector<DWORD> sessionIds(HANDLE server) override { return listSessionIds<WTS_SESSION_INFOW>(enumerateSessions_, free_, server); }

  // Fills the record in two steps and returns what it has when one fails. Without the client data
  // the record stays empty; without the session data it keeps only the client's name and address.
  RemoteSessionInfo sessionInfo(HANDLE server, DWORD session) override {
    RemoteSessionInfo info;
    LibraryBuffer clientBuffer(free_);
    DWORD bytes = 0;
    if (!query_(server, session, WTSClientInfo, clientBuffer.receive(), &bytes)) return info;
    const auto* client = clientBuffer.as<WTSCLIENTW>(bytes);
    if (!client) return info;
    info.clientName = utf8(client->ClientName);
    info.clientAddress = addressText(client->ClientAddressFamily, client->ClientAddress, sizeof client->ClientAddress);
    // A buffer of its own for the second query; the byte count is reused, as the client data has
    // been copied out already.
    LibraryBuffer sessionBuffer(free_);
    if (!query_(server, session, WTSSessionInfo, sessionBuffer.receive(), &bytes)) return info;
    if (const auto* about = sessionBuffer.as<WTSINFOW>(bytes)) {
      info.sessionId = about->SessionId;
      info.domainName = utf8(about->Domain);
      info.stationName = utf8(about->WinStationName);
      info.userName = utf8(about->UserName);
    }
    return info;
  }

 private:
  static std::string addressText(ULONG family, const USHORT* address, size_t size) {
    if (family == 2) return dotted(address[0], address[1], address[2], address[3]);
    if (family == 0 || family == 6) return textWithin(address, size);
    return {};
  }

  decltype(&WTSEnumerateServersW) enumerateServers_ = nullptr;
  decltype(&WTSFreeMemory) free_ = nullptr;
  decltype(&WTSOpenServerW) openServer_ = nullptr;
  decltype(&WTSQuerySessionInformationW) query_ = nullptr;
  decltype(&WTSEnumerateSessionsW) enumerateSessions_ = nullptr;
};

class WfApi final : public RemoteApi {
 public:
  static constexpr char16_t kLibrary[] = u"WFAPI.dll";

  // None when the library is not installed here.
  static std::unique_ptr<WfApi> bindIfInstalled() {
    HMODULE library = LoadLibraryW(kLibrary);
    // The constructor is private, so make_unique cannot reach it. An absent library gives null,
    // but a present one that lacks an export still throws.
    return library ? std::unique_ptr<WfApi>(new WfApi(library)) : nullptr;
  }

  uint16_t currentProtocol() { return activeProtocol_(WF_CURRENT_SESSION); }

  std::vector<std::u16string> serverNames(const std::u16string& domain) override {
    return listServerNames<WF_SERVER_INFOW>(enumerateServers_, free_, domain);
  }
  HANDLE openServer(const std::u16string& name) override { return openByName(openServer_, name); }
  std::vector<DWORD> sessionIds(HANDLE server) override { return listSessionIds<WF_SESSION_INFOW>(enumerateSessions_, free_, server); }

  // Three queries in turn: client, user, station. A failed client or user query ends the work with
  // the fields filled so far, while a failed station query only leaves the station name empty. The
  // session id is not set here and stays 0.
  RemoteSessionInfo sessionInfo(HANDLE server, DWORD session) override {
    RemoteSessionInfo info;
    LibraryBuffer clientBuffer(free_);
    DWORD bytes = 0;
    if (!query_(server, session, WFClientInfo, clientBuffer.receive(), &bytes)) return info;
    const auto* client = clientBuffer.as<WF_CLIENT_INFOW>(bytes);
    if (!client) return info;
    info.clientName = utf8(client->Name);
    const WF_CLIENT_ADDRESS& address = client->Address;
    info.clientAddress = addressText(address);
    // Set only after the client query succeeded; before that the record's default, 4, stands.
    info.addressKind = address.AddressFamily == WF_CLIENT_ADDRESS_FAMILY_INET  ? 0
                       : address.AddressFamily == WF_CLIENT_ADDRESS_FAMILY_IPX ? 2
                                                                               : 4;
    LibraryBuffer userBuffer(free_);
    if (!query_(server, session, WFUserInfo, userBuffer.receive(), &bytes)) return info;
    if (const auto* user = userBuffer.as<WF_USER_INFOW>(bytes)) {
      info.connectionName = utf8(user->ConnectionName);
      info.domainName = utf8(user->DomainName);
      info.userName = utf8(user->UserName);
    }
    // This reply is bare text, not a structure, so one character (2 bytes) is enough. Its length
    // is bounded by the reply: 12 bytes allow at most 6 characters, with or without a terminator.
    LibraryBuffer stationBuffer(free_);
    if (query_(server, session, WFWinStationName, stationBuffer.receive(), &bytes))
      if (const auto* station = stationBuffer.as<char16_t>(bytes, 2))
        info.stationName = wideToUtf8(std::u16string(station, strnlen16(station, bytes / 2)));
    return info;
  }

 private:
  explicit WfApi(HMODULE library) {
    enumerateServers_ = bind<WFEnumerateServersWFunction>(library, "WFEnumerateServersW");
    free_ = bind<WFFreeMemoryFunction>(library, "WFFreeMemory");
    activeProtocol_ = bind<WFGetActiveProtocolFunction>(library, "WFGetActiveProtocol");
    openServer_ = bind<WFOpenServerWFunction>(library, "WFOpenServerW");
    query_ = bind<WFQuerySessionInformationWFunction>(library, "WFQuerySessionInformationW");
    enumerateSessions_ = bind<WFEnumerateSessionsWFunction>(library, "WFEnumerateSessionsW");
  }

  // Counts 16-bit units, not bytes. The limit is tested before the character, so the unit at the
  // limit is not read.
  static size_t strnlen16(const char16_t* text, size_t limit) {
    size_t length = 0;
    while (length < limit && text[length]) ++length;
    return length;
  }

  static std::string addressText(const WF_CLIENT_ADDRESS& address) {
    const BYTE* a = address.Address;
    if (address.AddressFamily == WF_CLIENT_ADDRESS_FAMILY_INET) return dotted(a[2], a[3], a[4], a[5]);
    if (address.AddressFamily == 0 || address.AddressFamily == WF_CLIENT_ADDRESS_FAMILY_IPX)
      return textWithin(a, sizeof address.Address);
    return {};
  }

  WFEnumerateServersWFunction enumerateServers_ = nullptr;
  WFFreeMemoryFunction free_ = nullptr;
  WFGetActiveProtocolFunction activeProtocol_ = nullptr;
  WFOpenServerWFunction openServer_ = nullptr;
  WFQuerySessionInformationWFunction query_ = nullptr;
  WFEnumerateSessionsWFunction enumerateSessions_ = nullptr;
};

// Server and service refer to each other; the member functions that need the service's full
// definition follow after both classes.
class RemoteService;

// Must be owned by a shared_ptr, because sessions() passes shared ownership of this server to the
// sessions it makes.
class RemoteServer final : public IRemoteServer, public std::enable_shared_from_this<RemoteServer> {
 public:
  RemoteServer(RemoteService& service, std::string name, HANDLE handle)
      : service_(service), name_(std::move(name)), handle_(handle) {}
  std::string name() const override { return name_; }
  std::vector<std::shared_ptr<IRemoteSession>> sessions() override;
  RemoteService& service() { return service_; }
  HANDLE handle() const { return handle_; }

 private:
  RemoteService& service_;  // outlives its servers: services stay cached
  const std::string name_;
  const HANDLE handle_;  // null: the current server
};

class RemoteSession final : public IRemoteSession {
 public:
  RemoteSession(std::shared_ptr<RemoteServer> server, DWORD id) : server_(std::move(server)), id_(id) {}
  RemoteSessionInfo info() override;
  std::shared_ptr<IRemoteServer> server() override { return server_; }

 private:
  // Keeps the server, and with it the handle that info() uses, available as long as the session is
  // held.
  std::shared_ptr<RemoteServer> server_;
  const DWORD id_;  // -1: the calling session
};

class RemoteService : public IRemoteService {
 public:
  RemoteService(std::string name, std::unique_ptr<RemoteApi> api) : name_(std::move(name)), api_(std::move(api)) {}

  std::vector<std::shared_ptr<IRemoteServer>> enumerateServers(const std::string& domain) override {
    std::vector<std::shared_ptr<IRemoteServer>> servers;
    // Names go to the library as UTF-16 and are kept as UTF-8. Each call opens the listed servers
    // anew; nothing is cached.
    for (const auto& serverName : api_->serverNames(utf8ToWide(domain)))
      servers.push_back(std::make_shared<RemoteServer>(*this, wideToUtf8(serverName), api_->openServer(serverName)));
    return servers;
  }
  std::shared_ptr<IRemoteServer> currentServer() override { return current(); }
  std::shared_ptr<IRemoteSession> currentSession() override {
    // The id -1 and the null server handle are the values Terminal Services defines for the
    // calling session and the local server, so info() works without looking up either.
    return std::make_shared<RemoteSession>(current(), static_cast<DWORD>(-1));
  }
  std::string name() const override { return name_; }
  RemoteApi& api() { return *api_; }

 private:
  std::shared_ptr<RemoteServer> current() { return std::make_shared<RemoteServer>(*this, kCurrentServerName, nullptr); }

  const std::string name_;
  std::unique_ptr<RemoteApi> api_;
};

std::vector<std::shared_ptr<IRemoteSession>> RemoteServer::sessions() {
  std::vector<std::shared_ptr<IRemoteSession>> sessions;
  // The current server has a null handle and returns here, before the library is asked.
  if (!handle_) return sessions;
  for (const DWORD id : service_.api().sessionIds(handle_))
    sessions.push_back(std::make_shared<RemoteSession>(shared_from_this(), id));
  return sessions;
}

// Asks the library at each call, so the record shows the state at that moment.
RemoteSessionInfo RemoteSession::info() { return server_->service().api().sessionInfo(server_->handle(), id_); }

}  // namespace

RemoteServiceManager::RemoteServiceManager()
    : libraries_{{kIca, WfApi::kLibrary}, {kRdp, WtsApi::kLibrary}, {kConsole, WtsApi::kLibrary}} {}

RemoteServiceManager& RemoteServiceManager::instance() {
  return boost::serialization::singleton<RemoteServiceManager>::get_mutable_instance();
}

std::shared_ptr<IRemoteService> RemoteServiceManager::getActiveService() {
  // Terminal Services is asked first, through a temporary binding. An answer of 2 goes straight to
  // getService; on 0 the second library, if installed, has the last word, so its 1 selects the ICA
  // service.
  uint16_t protocol = WtsApi().currentProtocol();
  if (protocol == kConsole) {
    if (auto second = WfApi::bindIfInstalled()) protocol = second->currentProtocol();
  }
  return getService(protocol);
}

std::shared_ptr<IRemoteService> RemoteServiceManager::getService(uint16_t protocol) {
  // Console and RDP use the same library but are cached under their own numbers, as two services.
  if (const auto cached = services_.find(protocol); cached != services_.end()) return cached->second;
  if (!libraries_.count(protocol)) return nullptr;
  std::shared_ptr<IRemoteService> service;
  if (protocol == kIca) {
    auto api = WfApi::bindIfInstalled();
    if (!api) return nullptr;
    service = std::make_shared<RemoteService>("Citrix WFAPI", std::move(api));
  } else {
    service = std::make_shared<RemoteService>("Windows WTS", std::make_unique<WtsApi>());
  }
  // Reached only on success. A missing library is not remembered, so a later call tries again.
  services_[protocol] = service;
  return service;
}

std::u16string thinClientAddress() {
  try {
    const auto service = RemoteServiceManager::instance().getActiveService();
    if (!service) return {};
    // An empty record, from a query that failed, gives an empty address here without an exception.
    return utf8ToWide(service->currentSession()->info().clientAddress);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace velmora::remoting
