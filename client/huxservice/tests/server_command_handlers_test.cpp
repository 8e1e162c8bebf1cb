// Handlers run by the service object of the test's own process on commands
// that arrive on a real listener, where what they change (job timers, the
// redundancy flag, the queue work) can be looked at directly.
#include "client/huxservice/server_command_handlers.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "client/huxservice/chux_service.h"
#include "common/product.h"
#include "common/registry_helpers.h"
#include "common/string_helpers.h"
#include "common/trans/chux_comm_class.h"
#include "test_server/test_server.h"
#include "client/huxservice/tests/service_test_support.h"

namespace {

using peer::Fields;

// The queue work asked of the service, one line per call; each call also
// notes whether it ran under the queue installation lock.
class RecordingQueueWork : public client::PendingQueueWork {
 public:
  // The calls go into the fixture's vector by reference, so that vector has to outlive this
  // object. The lock is asked about through a function, because the service that owns the lock is
  // itself built with this object.
  RecordingQueueWork(std::vector<std::string>& calls, std::function<bool()> installLockHeld)
      : PendingQueueWork(nullptr), calls_(calls), installLockHeld_(std::move(installLockHeld)) {}
  client::ServicePipeResult installQueue(const std::u16string& queueUuid, std::u16string&, uint8_t update,
                                         const std::u16string& serverUuid) override {
    record("install " + wideToUtf8(queueUuid) + " update " + std::to_string(update) + " server '" +
           wideToUtf8(serverUuid) + "'");
    // Both calls report failure after recording, so the handlers are run against queue work that
    // did not succeed.
    return client::ServicePipeResult::Failed;
  }
  bool removeQueue(const std::u16string& queueUuid) override {
    record("remove " + wideToUtf8(queueUuid));
    return false;
  }

 private:
  // The lock is probed at the moment of the call, from inside the handler's call chain. A probe
  // after the handler had returned could not tell whether the work ran under the lock.
  void record(const std::string& call) { calls_.push_back(call + (installLockHeld_() ? " locked" : " unlocked")); }
  std::vector<std::string>& calls_;
  std::function<bool()> installLockHeld_;
};

// Each test gets its own service, listener and record of calls. The handler runs on the test's own
// thread, so what it changed can be checked as soon as serve returns.
class Handlers : public ::testing::Test {
 protected:
  void SetUp() override {
    spool_ = servicetest::spoolFolder();
    servicetest::makeJobFolders();
    servicetest::setServiceSettings(u"127.0.0.1", 7100, 26100);
    // The lambda reaches the service through the fixture and only when queue work is recorded; by
    // then service_ has been assigned.
    service_ = std::make_unique<client::CHUXService>(
        false, nullptr, nullptr, std::make_unique<RecordingQueueWork>(calls_, [this] { return installLockHeld(); }));
  }

  // Another thread cannot enter the lock while this one holds it.
  bool installLockHeld() {
    // The probe needs a second thread because a re-entrant lock would let its owner in again and
    // look free. A probe that does get in leaves at once, so that it does not itself block the
    // handler.
    return std::async(std::launch::async, [this] {
             if (!service_->queueInstallLock().tryEnter()) return true;
             service_->queueInstallLock().leave();
             return false;
           })
        .get();
  }

  // Sends the command from the peer's side and runs the handler on the
  // command object that the listener makes of the connection.
  void serve(uint16_t command, uint16_t version, const Fields& fields,
             void (*handler)(client::CHUXService&, trans::CHUXCommClass&)) {
    // Accepting blocks until a peer has connected and sent its header, so it waits on another
    // thread while this one plays the peer.
    auto pending = std::async(std::launch::async, [this] { return listener_.getConnectionWithHeader(); });
    peer::Connection c;
    // The accepting thread may not be listening yet, so a refused connection is tried again every
    // 2 ms.
    while (!(c = peer::Connection::connectTo(port_)).isOpen())
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(peer::sendCommand(c, command, version, fields));
    auto received = pending.get();
    ASSERT_TRUE(received);
    handler(*service_, *received);
  }

  std::shared_ptr<client::CPrintJob> holdJob(const std::string& jobId) {
    // The temporary stream is closed at the end of the statement, so the file is complete on disk
    // before the service is asked for the job.
    std::ofstream(spool_ / (jobId + ".velmora.x")) << "held job";
    EXPECT_TRUE(service_->ensureJobForUuid(jobId));
    return service_->findJobByUuid(jobId);
  }

  std::filesystem::path spool_;
  std::vector<std::string> calls_;
  // Declared after calls_, so the service and the queue work that writes to calls_ are destroyed
  // first.
  std::unique_ptr<client::CHUXService> service_;
  uint16_t port_ = peer::listenablePort();
  // Must stay below port_, whose value it is built with; members are initialized in the order of
  // declaration.
  CHUXListener listener_{"127.0.0.1", port_, ""};
};

// The cases share one job and build on each other, so their order matters. Estimate 90 sets the
// override to 90, estimate 0 stops the timer but leaves the 90, and estimate 45 replaces it. The
// later cases must leave that 45 alone.
TEST_F(Handlers, ATicketEstimateRestartsOrStopsTheServerTimerOfAHeldJob) {
  const auto job = holdJob("est-1");
  struct Case {
    const char* what;
    uint16_t version;
    Fields fields;
    int64_t timerStarted;  // 0 stopped, 1 running, -1 as it was
    uint32_t override;
    bool clearsFlag;
  };
  const Case cases[] = {
      {"estimate 90", 1, Fields().str("est-1").u16(0).i32(90), 1, 90, true},
      {"estimate 0", 1, Fields().str("est-1").u16(0).i32(0), 0, 90, true},
      {"estimate 45", 1, Fields().str("est-1").u16(0).i32(45), 1, 45, true},
      {"a negative estimate", 1, Fields().str("est-1").u16(0).i32(-5), -1, 45, true},
      {"another job", 1, Fields().str("est-2").u16(0).i32(0), -1, 45, true},
      {"version 2: nothing read", 2, Fields().str("est-1").u16(0).i32(0), -1, 45, true},
      {"fields cut short", 1, Fields().str("est-1"), -1, 45, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken anew for each case, since -1 means unchanged by this command and not unchanged since
    // the test began.
    const int64_t before = job->serverTimerStart();
    // Set again each round, so that a cleared flag can only come from this command. Only the
    // message with missing fields leaves it set; even the unread version 2 clears it.
    service_->setRedundancyFlag();
    // Here 45 is the command number and has nothing to do with the estimate of 45 in the table.
    serve(45, c.version, c.fields, client::handleTicketTimeEstimate);
    if (c.timerStarted == -1)
      EXPECT_EQ(job->serverTimerStart(), before);
    else
      EXPECT_EQ(job->serverTimerStart() != 0, c.timerStarted == 1);
    EXPECT_EQ(job->serverTimerOverride(), c.override);
    EXPECT_EQ(service_->redundancyFlag(), !c.clearsFlag);
  }
  // The estimate for est-2 must not have created a job of that name.
  EXPECT_EQ(service_->jobCount(), 1u);
}

TEST_F(Handlers, AHandOverRequestClearsTheJobsTimersAndTheRedundancyFlag) {
  const auto job = holdJob("ho-7");
  // Started first, so that the zero expected below shows a change made by the handler.
  job->startServerTimer(60);
  peer::TestServer server;  // the ordering server; the hand-over point is not reachable
  server.on(25, peer::Script{});
  service_->setRedundancyFlag();
  // The closed port belongs to the hand-over point and makes the connection fail; the server's
  // port after it is where the failure is reported.
  serve(23, 1, Fields().str("ho-7").str("127.0.0.1").u16(peer::closedPort()).u16(server.port()).u8(0),
        client::handleHandOverRequest);
  EXPECT_EQ(job->serverTimerStart(), 0);
  EXPECT_EQ(job->printTimerStart(), 0);
  EXPECT_FALSE(service_->redundancyFlag());
  const peer::Request report = server.request(0);
  // Ends the test before the next line would follow a null pointer.
  ASSERT_NE(report.data(), nullptr);
  EXPECT_EQ(report.data()->payload, Fields().u16(trans::HANDOVER_UNREACHABLE).str("ho-7").str("127.0.0.1").payload());
  EXPECT_EQ(service_->jobCount(), 1u);  // still held here
}

TEST_F(Handlers, AQueueRequestInstallsOrRemovesThePlainNamedQueueUnderTheInstallationLock) {
  struct Case {
    Fields fields;
    uint16_t version;
    std::vector<std::string> calls;
  };
  // The number after the queue name picks the action: 0 installs, 1 removes, and 2 does nothing.
  // The word locked in the expected text is what checks the installation lock.
  const Case cases[] = {
      {Fields().str("q-1").u16(0), 1, {"install q-1 update 0 server '' locked"}},
      {Fields().str("q-1").u16(1), 1, {"remove q-1 locked"}},
      {Fields().str("q-1").u16(2), 1, {}},
      {Fields().str("..\\q-1").u16(0), 1, {}},  // would name another registry key
      {Fields().str("q-1").u16(0), 2, {}},
  };
  for (const auto& c : cases) {
    // Without this, a case that expects no call would still see those of the case before it.
    calls_.clear();
    serve(18, c.version, c.fields, client::handleQueueRequest);
    EXPECT_EQ(calls_, c.calls);
  }
}

}  // namespace
