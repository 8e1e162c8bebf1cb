// Installing, deleting and migrating queues through the program, against
// the running service under the service manager, the spooler stand-in and
// the test server playing the queue's server.
#include <gtest/gtest.h>
#include <platform/paths.h>

#include "client/huxservice/tests/queue_install_fixture.h"
#include "common/tests/printer_test_support.h"
#include "common/process_helpers.h"
#include "support/standard_tcp_port.h"

namespace {

using namespace installtest;

DWORD velmora(const std::u16string& arguments) {
  return runAndPoll(u"\"" + platform::windowsPath(VELMORA_PATH) + u"\" " + arguments, 1200, 50);
}

class VelmoraQueues : public QueueInstallTest {
 protected:
  void SetUp() override {
    QueueInstallTest::SetUp();
    server_.on(8, peer::runInstallExchange(installScript(ServedQueue{})));
  }
  void TearDown() override {
    if (service_.isOpen()) stopService();
  }
};

TEST_F(VelmoraQueues, AnInstallThatWaitsInstallsTheQueueAndADeleteRemovesIt) {
  startService();
  EXPECT_EQ(velmora(u"/install -uuid " + kQueueId + u" -wait"), 0u);
  EXPECT_TRUE(queueExists(kQueueId));
  EXPECT_EQ(printerFacts(u"Office 1").driver, kInboxModel);
  // The same queue again: already installed counts as success.
  EXPECT_EQ(velmora(u"/install -uuid " + kQueueId + u" -wait"), 0u);

  EXPECT_EQ(velmora(u"/delete -name \"Office 1\" -wait"), 0u);
  EXPECT_FALSE(queueExists(kQueueId));
  EXPECT_FALSE(canOpenPrinter(u"Office 1"));
}

TEST_F(VelmoraQueues, AForeignPrinterThatTheServerReplacesMakesWayForTheQueue) {
  ASSERT_EQ(testsupport::setRawTcpPort(u"IP_10.0.0.8", u"10.0.0.8", 9100), 0u);
  printertest::PrinterSetup old;
  old.name = u"Old Office";
  old.port = u"IP_10.0.0.8";
  printertest::addPrinter(old);
  server_.on(20, peer::answerRegistration(2, wideToUtf8(kQueueId), "reg-1"));
  startService();

  EXPECT_EQ(velmora(u"/migrate -normal -wait"), 0u);
  EXPECT_FALSE(canOpenPrinter(u"Old Office"));
  EXPECT_TRUE(queueExists(kQueueId));
  EXPECT_TRUE(canOpenPrinter(u"Office 1"));
  // The server hears that its replacement was installed.
  ASSERT_TRUE(eventually([&] {
    for (const auto& request : server_.requests())
      if (request.command == 21) return true;
    return false;
  }));
  for (const auto& request : server_.requests()) {
    if (request.command != 21) continue;
    peer::FieldReader ack(*request.data());
    EXPECT_EQ(ack.str(), "reg-1");
    EXPECT_EQ(ack.u16(), 0);
  }
}

}  // namespace
