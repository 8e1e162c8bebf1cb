#include "common/ip_address.h"

#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>

#include <array>
#include <cstring>
#include <type_traits>

#include "common/string_helpers.h"

namespace {

using velmora::network::IPAddress;

static_assert(!std::is_copy_constructible_v<IPAddress> && !std::is_copy_assignable_v<IPAddress>);
static_assert(std::is_nothrow_move_constructible_v<IPAddress> &&
              std::is_nothrow_move_assignable_v<IPAddress>);

// A label longer than the 63 bytes DNS allows: the resolver refuses the name
// itself, without asking a name server, so the test does not wait on one.
const std::string kUnknownHost = std::string(64, 'a') + ".invalid";

// glibc does not count loopback as a configured IPv4 address; on a machine
// with loopback alone the resolver answers no IPv4 at all.
bool resolverAnswersIPv4() {
  try {
    IPAddress::resolve("127.0.0.1");
    return true;
  } catch (const boost::system::system_error&) {
    return false;
  }
}

TEST(IPAddress, ParsesTextWithoutThrowing) {
  struct Case {
    std::string text, expected;
  };
  const Case cases[] = {
      {"192.168.1.2", "192.168.1.2"},
      {"::1", "::1"},
      {"2001:db8::7", "2001:db8::7"},
      {"0.0.0.0", "0.0.0.0"},
      {"", "0.0.0.0"},
      {"   ", "0.0.0.0"},
      {"::", "0.0.0.0"},  // unspecified: looked up as a name, which fails
      {kUnknownHost, "0.0.0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const IPAddress narrow(c.text);
    EXPECT_EQ(narrow.toString(), c.expected);
    EXPECT_EQ(narrow.isUnspecified(), c.expected == "0.0.0.0");
    EXPECT_EQ(IPAddress(utf8ToWide(c.text)).toWString(), utf8ToWide(c.expected));
    IPAddress assigned("10.0.0.1");
    assigned.assign(c.text);
    EXPECT_EQ(assigned.toString(), c.expected);
  }
  EXPECT_EQ(IPAddress().toString(), "0.0.0.0");
}

TEST(IPAddress, InvalidWideTextGivesUnspecifiedAddress) {
  const std::u16string unpaired = {u'1', u'0', 0xD800};
  const IPAddress address(unpaired);
  EXPECT_TRUE(address.isUnspecified());
  EXPECT_EQ(address.toString(), "0.0.0.0");
  EXPECT_THROW(IPAddress::resolve(unpaired), std::range_error);
}

TEST(IPAddress, ResolvesNames) {
  if (!resolverAnswersIPv4()) GTEST_SKIP() << "the resolver answers no IPv4 on this machine";
  EXPECT_EQ(IPAddress::resolve("localhost").toString(), "127.0.0.1");
  EXPECT_EQ(IPAddress::resolve(u"localhost").toString(), "127.0.0.1");
  EXPECT_EQ(IPAddress("localhost").toString(), "127.0.0.1");
  EXPECT_EQ(IPAddress::resolve("192.168.1.2").toString(), "192.168.1.2");
  // Every result unspecified: the address stays unspecified, without error.
  EXPECT_TRUE(IPAddress::resolve("0.0.0.0").isUnspecified());
}

TEST(IPAddress, ResolveFailuresThrowSystemError) {
  EXPECT_THROW(IPAddress::resolve(kUnknownHost), boost::system::system_error);
  EXPECT_THROW(IPAddress::resolve("::1"), boost::system::system_error);  // IPv4 only
  EXPECT_TRUE(IPAddress::resolve("").isUnspecified());
  EXPECT_TRUE(IPAddress::resolve(u"  ").isUnspecified());
}

TEST(IPAddress, IPv4NumberHoldsNetworkOrderBytes) {
  const uint32_t number = IPAddress("192.168.1.2").toIPv4Number();
  std::array<unsigned char, 4> bytes;
  std::memcpy(bytes.data(), &number, sizeof(number));
  EXPECT_EQ(bytes, (std::array<unsigned char, 4>{192, 168, 1, 2}));
  EXPECT_EQ(IPAddress("::1").toIPv4Number(), 0u);
  EXPECT_EQ(IPAddress().toIPv4Number(), 0u);
}

TEST(IPAddress, MoveTakesOverTheAddress) {
  IPAddress source("10.1.2.3");
  IPAddress moved(std::move(source));
  EXPECT_EQ(moved.toString(), "10.1.2.3");
  IPAddress target;
  target = std::move(moved);
  EXPECT_EQ(target.toString(), "10.1.2.3");
  target = IPAddress("::1");
  EXPECT_EQ(target.toString(), "::1");
}

}  // namespace
