// The service's background checks against the running service, with the
// test server as the server: test prints registered at their interval, and
// held jobs dropped once their server no longer knows them.
#include <atomic>
#include <chrono>
#include <set>

#include "client/huxservice/background_checks.h"
#include "client/huxservice/tests/server_command_fixture.h"
#include "support/wait.h"

namespace {

using namespace cmdtest;
using namespace std::chrono_literals;
using peer::Fields;

class BackgroundChecks : public ServerCommands {
 protected:
  void SetUp() override {
    ServerCommands::SetUp();
    setDword(kServerKey, u"port", server_.port());
  }

  std::vector<peer::Request> requestsOf(uint16_t command) {
    std::vector<peer::Request> found;
    for (const auto& r : server_.requests())
      if (r.command == command) found.push_back(r);
    return found;
  }

  // Waits (up to the hang guard of each request) until `count` requests of
  // the command have been handled.
  std::vector<peer::Request> waitForRequests(uint16_t command, size_t count) {
    for (size_t i = 0; i < 1000; ++i) {
      server_.request(i);
      auto found = requestsOf(command);
      if (found.size() >= count) return found;
    }
    return requestsOf(command);
  }

  peer::TestServer server_;
};

TEST_F(BackgroundChecks, TestPrintsAreRegisteredAtTheirInterval) {
  setDword(kRoot, u"testPrintIntervalms", 300);
  setText(kRoot, u"testPrintQueueUUID", u"test-queue");
  auto taken = std::make_shared<std::atomic<int>>(0);
  server_.on(1, [taken](peer::Exchange& e) { peer::answerPrintRequest(0, "tp-" + std::to_string(++*taken))(e); });
  server_.on(2, peer::answerSpoolDone({}));
  startService();
  const auto requests = waitForRequests(1, 2);
  ASSERT_GE(requests.size(), 2u);
  for (const auto& request : requests) {
    peer::FieldReader print(*request.data());
    EXPECT_EQ(print.wstr(), u"");  // no user
    print.wstr();
    EXPECT_EQ(print.wstr(), u"");  // no document
    EXPECT_EQ(print.str(), "test-queue");
  }
  EXPECT_GE(requests[1].arrived - requests[0].arrived, 300ms);
  // Each one is held under the server's UUID with the test text.
  ASSERT_TRUE(testsupport::eventually([] { return fs::exists(heldFile("tp-2")); }));
  const std::string text = readFile(heldFile("tp-1"));
  EXPECT_EQ(text, client::kTestPrintText);
  EXPECT_EQ(text.size(), 64u);
  stopService();
}

TEST_F(BackgroundChecks, JobsTheServerNoLongerKnowsAreDropped) {
  setDword(kRoot, u"jobExistOnServerCheckAge", 1);
  setDword(kRoot, u"JobExistCheckLeastAge", 1);
  setDword(kRoot, u"JobExistCheckFirstWaitms", 10);
  setDword(kRoot, u"JobExistCheckPeriodms", 200);
  writeFile(heldFile("gone-1"), "forgotten");
  writeFile(heldFile("kept-1"), "known");
  server_.on(59, [](peer::Exchange& e) {
    const std::string jobId = peer::FieldReader(*e.request.data()).str();
    e.connection.writeBatch({Fields().u8(jobId == "gone-1" ? 0 : 1).message()});
  });
  startService();
  // Both are asked about in the first pass once they are old enough.
  const auto asked = waitForRequests(59, 2);
  std::set<std::string> jobIds;
  for (const auto& r : asked) jobIds.insert(peer::FieldReader(*r.data()).str());
  EXPECT_EQ(jobIds, (std::set<std::string>{"gone-1", "kept-1"}));
  EXPECT_TRUE(testsupport::eventually([] { return !fs::exists(heldFile("gone-1")); }));
  stopService();
  const auto held = storedJobs();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0]->serverJobUuid(), "kept-1");
  EXPECT_TRUE(fs::exists(heldFile("kept-1")));
}

TEST_F(BackgroundChecks, AServerThatDoesNotAnswerKnowsEveryJob) {
  setDword(kRoot, u"jobExistOnServerCheckAge", 1);
  setDword(kRoot, u"JobExistCheckLeastAge", 1);
  setDword(kRoot, u"JobExistCheckFirstWaitms", 10);
  setDword(kRoot, u"JobExistCheckPeriodms", 200);
  writeFile(heldFile("held-1"), "held");
  server_.on(59, peer::Script{.closeAtOnce = true});
  startService();
  EXPECT_GE(waitForRequests(59, 2).size(), 2u);  // asked again at the next pass: still held
  stopService();
  EXPECT_TRUE(fs::exists(heldFile("held-1")));
  EXPECT_EQ(storedJobs().size(), 1u);
}

}  // namespace
