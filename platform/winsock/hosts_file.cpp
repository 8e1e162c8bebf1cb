/*
 * Reads the hosts file afresh on each call and gathers one entry from the lines that name the
 * host. sameName picks the lines; the first match supplies the names, and each match adds an
 * address.
 */
#include "hosts_file.h"

#include <platform/paths.h>

#include <arpa/inet.h>
#include <strings.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace platform::winsock {
namespace {

bool sameName(const std::string& a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::optional<HostEntry> hostsFileEntry(std::string_view name) {
  const auto file = hostPath(u"C:\\Windows\\System32\\drivers\\etc\\hosts");
  if (!file || name.empty()) return std::nullopt;
  std::ifstream in(*file);
  std::optional<HostEntry> entry;
  std::string line;
  while (std::getline(in, line)) {
    // Without a "#", find gives npos and substr keeps the whole line.
    std::istringstream fields(line.substr(0, line.find('#')));
    std::string addressText;
    std::vector<std::string> names;
    fields >> addressText;
    for (std::string n; fields >> n;) names.push_back(n);
    in_addr address{};
    // Blank lines, lines without a name and lines whose address is not IPv4, such as ::1, are
    // passed over.
    if (names.empty() || ::inet_pton(AF_INET, addressText.c_str(), &address) != 1) continue;
    bool named = false;
    for (const auto& n : names) named = named || sameName(n, name);
    if (!named) continue;
    if (!entry) entry = HostEntry{names.front(), std::vector<std::string>(names.begin() + 1, names.end()), {}};
    std::array<unsigned char, 4> bytes;
    std::memcpy(bytes.data(), &address, 4);
    entry->addresses.push_back(bytes);
  }
  return entry;
}

}  // namespace platform::winsock
