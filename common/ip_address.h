// An IPv4 or IPv6 address taken from text: numeric text first, otherwise a
// host name resolved to IPv4. The one type through which configured server
// and printer addresses, peers' addresses and host names become addresses.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace boost::asio::ip {
class address;
}
namespace boost::system {
class error_code;
}

namespace velmora::network {

class IPAddress {
 public:
  // The unspecified IPv4 address 0.0.0.0.
  IPAddress();
  // From text by the rules of assign(); never throws. Wide text that is not
  // valid UTF-16 gives the unspecified address.
  explicit IPAddress(const std::string& text);
  explicit IPAddress(const std::u16string& text);
  virtual ~IPAddress();

  // Movable, not copyable. A moved-from object reads as 0.0.0.0 and is meant
  // only to be destroyed.
  IPAddress(IPAddress&& other) noexcept;
  IPAddress& operator=(IPAddress&& other) noexcept;
  IPAddress(const IPAddress&) = delete;
  IPAddress& operator=(const IPAddress&) = delete;

  // Empty or all-blank text gives 0.0.0.0; numeric IPv4 or IPv6 text gives
  // that address unless it is unspecified; anything else is resolved as a
  // host name, and an unknown host gives 0.0.0.0. Never throws.
  void assign(const std::string& text);

  // Resolves a host name (or numeric IPv4 text) to its first IPv4 address
  // that is not unspecified. Throws boost::system::system_error when the
  // resolver fails; IPv6 text fails there. Empty or all-blank text gives
  // 0.0.0.0. The wide overload converts to UTF-8 first and throws
  // std::range_error("bad conversion") for invalid UTF-16.
  static IPAddress resolve(const std::string& host);
  static IPAddress resolve(const std::u16string& host);

  // Dotted decimal for IPv4, the usual colon form for IPv6.
  std::string toString() const;
  std::u16string toWString() const;
  // True for 0.0.0.0 and the IPv6 address of all zeros.
  bool isUnspecified() const;
  // For IPv4, the number whose bytes in memory are the address's bytes in
  // network order, as a socket address holds it; 0 for IPv6.
  uint32_t toIPv4Number() const;

 private:
  void setFromText(const std::string& text);
  boost::system::error_code resolveFirst(const std::string& host);
  const boost::asio::ip::address& address() const;

  std::unique_ptr<boost::asio::ip::address> address_;
};

}  // namespace velmora::network
