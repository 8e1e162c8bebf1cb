/*
 * Turns text into an IPv4 or IPv6 address that the class holds by pointer. The text constructors
 * and assign go through setFromText, which tries numeric text first and then resolveFirst,
 * dropping the lookup's error; the static resolve goes straight to resolveFirst and throws that
 * error. Readers go through address(), so a moved-from object, whose pointer is null, still gives
 * an answer. A lookup blocks the calling thread until the resolver is done.
 */
#include "common/ip_address.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/system_error.hpp>

#include <cstring>
#include <stdexcept>

#include "common/string_helpers.h"

namespace velmora::network {
namespace {

namespace ip = boost::asio::ip;

bool isBlank(const std::string& text) {
  return text.find_first_not_of(' ') == std::string::npos;
}

const ip::address& unspecifiedAddress() {
  static const ip::address unspecified;
  return unspecified;
}

}  // namespace

IPAddress::IPAddress() : address_(std::make_unique<ip::address>()) {}

IPAddress::IPAddress(const std::string& text) : IPAddress() { setFromText(text); }

IPAddress::IPAddress(const std::u16string& text) : IPAddress() {
  try {
    setFromText(wideToUtf8(text));
  } catch (const std::range_error&) {
    // Not valid UTF-16: no address can be meant; stay unspecified.
  }
}

// Defaulted here and not in the header, where ip::address is only declared and unique_ptr could
// not delete it.
IPAddress::~IPAddress() = default;
IPAddress::IPAddress(IPAddress&& other) noexcept = default;
IPAddress& IPAddress::operator=(IPAddress&& other) noexcept = default;

void IPAddress::assign(const std::string& text) { setFromText(text); }

void IPAddress::setFromText(const std::string& text) {
  address_ = std::make_unique<ip::address>();
  if (isBlank(text)) return;
  boost::system::error_code error;
  const ip::address numeric = ip::make_address(text, error);
  if (!error && !numeric.is_unspecified()) {
    *address_ = numeric;
    return;
  }
  resolveFirst(text);  // an unknown host leaves the address unspecified
}

boost::system::error_code IPAddress::resolveFirst(const std::string& host) {
  boost::asio::io_context context;
  ip::tcp::resolver resolver(context);
  boost::system::error_code error;
  const auto results =
      resolver.resolve(ip::tcp::v4(), host, "", ip::tcp::resolver::address_configured, error);
  if (error) return error;
  // An entry is stored before it is tested, so if none passes, the object still holds an
  // unspecified address.
  for (const auto& entry : results) {
    *address_ = entry.endpoint().address();
    if (!address_->is_unspecified()) break;
  }
  return error;
}

IPAddress IPAddress::resolve(const std::string& host) {
  IPAddress result;
  if (isBlank(host)) return result;
  const boost::system::error_code error = result.resolveFirst(host);
  if (error) throw boost::system::system_error(error);
  return result;
}

IPAddress IPAddress::resolve(const std::u16string& host) { return resolve(wideToUtf8(host)); }

const ip::address& IPAddress::address() const {
  return address_ ? *address_ : unspecifiedAddress();
}

std::string IPAddress::toString() const { return address().to_string(); }

std::u16string IPAddress::toWString() const { return utf8ToWide(toString()); }

bool IPAddress::isUnspecified() const { return address().is_unspecified(); }

uint32_t IPAddress::toIPv4Number() const {
  if (!address().is_v4()) return 0;
  const ip::address_v4::bytes_type bytes = address().to_v4().to_bytes();
  uint32_t number;
  static_assert(sizeof(number) == sizeof(bytes));
  // The bytes are copied without reordering: for 1, 2, 3, 4 a little-endian machine reads the
  // number 0x04030201.
  std::memcpy(&number, bytes.data(), sizeof(number));
  return number;
}

}  // namespace velmora::network
