// The machine's hosts file, C:\Windows\System32\drivers\etc\hosts, as the
// Windows resolver reads it before asking the name service: one address and
// its names a line, "#" to the end of a line a comment.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::winsock {

struct HostEntry {
  std::string canonicalName;             // the first name of the first line that names the host
  std::vector<std::string> aliases;      // that line's other names
  std::vector<std::array<unsigned char, 4>> addresses;  // of every line that names it, in file order
};

// The IPv4 entry of `name` (compared without regard to case), or nothing.
std::optional<HostEntry> hostsFileEntry(std::string_view name);

}  // namespace platform::winsock
