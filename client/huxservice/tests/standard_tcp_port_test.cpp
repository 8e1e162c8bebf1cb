/*
 * Checks reconfigureStandardTcpPort and configStandardTcpPort by their effect on a port: a raw
 * port is added with addPort, the call under test runs, and configOf reads the configuration back.
 * The return value alone is not enough, because true is also the answer for a port that the
 * monitor does not have.
 */
#include "client/huxservice/standard_tcp_port.h"

#include <gtest/gtest.h>

#include "client/huxservice/tests/tcp_port_support.h"
#include "common/tests/printer_test_support.h"

namespace {

using tcpporttest::addPort;
using tcpporttest::configOf;
using tcpporttest::rawPort;

class StandardTcpPort : public printertest::SpoolerTest {};

TEST_F(StandardTcpPort, APortIsPointedAtTheNewPrinterAndItsLprQueue) {
  addPort(rawPort(u"IP_10.0.0.5", u"10.0.0.5", 9100));
  // No protocol is passed in. The port was added as raw on 9100; this call, with a queue name, has
  // to turn it into LPR, and the later one, with an empty name, back into raw.
  EXPECT_TRUE(reconfigureStandardTcpPort(u"IP_10.0.0.5", u"10.0.0.9", 515, u"hold", u"private", 2));
  const auto config = configOf(u"IP_10.0.0.5");
  ASSERT_TRUE(config);
  EXPECT_EQ(std::u16string(config->sztHostAddress), u"10.0.0.9");
  EXPECT_EQ(config->dwPortNumber, 515u);
  EXPECT_EQ(config->dwProtocol, static_cast<DWORD>(PROTOCOL_LPR_TYPE));
  EXPECT_EQ(std::u16string(config->sztQueue), u"hold");
  EXPECT_EQ(std::u16string(config->sztSNMPCommunity), u"private");
  EXPECT_EQ(config->dwSNMPDevIndex, 2u);
  // rawPort leaves this field 0, and giving a community and a device index must not switch it on.
  EXPECT_EQ(config->dwSNMPEnabled, 0u);

  // Back to raw printing: no LPR queue name.
  EXPECT_TRUE(reconfigureStandardTcpPort(u"IP_10.0.0.5", u"10.0.0.7", 9100, u"", u"public", 1));
  EXPECT_EQ(configOf(u"IP_10.0.0.5")->dwProtocol, static_cast<DWORD>(PROTOCOL_RAWTCP_TYPE));
}

TEST_F(StandardTcpPort, OtherPortsAreLeftAloneAndTextsThatDoNotFitAreRefused) {
  addPort(rawPort(u"IP_10.0.0.5", u"10.0.0.5", 9100));
  // Not a port of the monitor: nothing to do.
  EXPECT_TRUE(reconfigureStandardTcpPort(u"FILE:", u"10.0.0.9", 515, u"hold", u"private", 2));
  EXPECT_TRUE(reconfigureStandardTcpPort(u"IP_nowhere", u"10.0.0.9", 515, u"hold", u"private", 2));
  // An LPR queue name longer than its field is never cut into another one.
  EXPECT_FALSE(reconfigureStandardTcpPort(u"IP_10.0.0.5", u"10.0.0.9", 515, std::u16string(33, u'q'), u"", 0));
  DWORD status = 0xEE;
  // MAX_NETWORKNAME_LEN is 49 with the terminator, so 48 characters are the longest address that
  // fits and 49 is the first length refused.
  EXPECT_EQ(configStandardTcpPort(u"IP_10.0.0.5", std::u16string(49, u'1'), 515, u"", u"", 0, &status), 0);
  EXPECT_EQ(status, 0xEEu);  // the monitor was not asked
  // Address and number are still those given to addPort, so neither refused call wrote a part of
  // its values.
  const auto config = configOf(u"IP_10.0.0.5");
  ASSERT_TRUE(config);
  EXPECT_EQ(std::u16string(config->sztHostAddress), u"10.0.0.5");
  EXPECT_EQ(config->dwPortNumber, 9100u);
}

}  // namespace
