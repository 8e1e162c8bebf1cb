// gethostbyname: the machine's hosts file first, then the host's name
// service, with the answer kept per thread as Winsock keeps it.
#include <errhandlingapi.h>
#include <winsock2.h>

#include "hosts_file.h"
#include "winsock_started.h"
#include "posix_sockets.h"

namespace ps = platform::posix_sockets;

namespace {

// The storage behind the hostent a thread was last given.
struct ThreadHostEntry {
  platform::winsock::HostEntry entry;
  std::vector<char*> aliasPointers;
  std::vector<char*> addressPointers;
  hostent result{};

  hostent* publish(platform::winsock::HostEntry found) {
    entry = std::move(found);
    aliasPointers.clear();
    for (auto& alias : entry.aliases) aliasPointers.push_back(alias.data());
    aliasPointers.push_back(nullptr);
    addressPointers.clear();
    for (auto& address : entry.addresses) addressPointers.push_back(reinterpret_cast<char*>(address.data()));
    addressPointers.push_back(nullptr);
    result = {entry.canonicalName.data(), aliasPointers.data(), AF_INET, 4, addressPointers.data()};
    return &result;
  }
};

}  // namespace

struct hostent* gethostbyname(const char* name) {
  if (!platform::winsock::winsockStarted()) {
    WSASetLastError(WSANOTINITIALISED);
    return nullptr;
  }
  const std::string wanted = name && *name ? std::string(name) : ps::localHostName();
  auto found = platform::winsock::hostsFileEntry(wanted);
  if (!found) {
    found.emplace();
    if (const int error = ps::lookUpIpv4Host(wanted.c_str(), &found->canonicalName, &found->addresses)) {
      WSASetLastError(error);
      return nullptr;
    }
  }
  thread_local ThreadHostEntry storage;
  return storage.publish(std::move(*found));
}
