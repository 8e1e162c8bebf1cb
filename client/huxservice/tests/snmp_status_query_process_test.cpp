// Server command 39 on the client port of the running service: the printer
// is Debian's snmpd on loopback with scripted answers, the test server
// receives the answers (commands 40 and 41) and the progress reports
// (command 11).
#include <algorithm>

#include "client/huxservice/tests/server_command_fixture.h"
#include "snmp_agent.h"

namespace {

using namespace cmdtest;
using peer::Bytes;
using peer::Fields;

constexpr char kStatusOid[] = "1.3.6.1.2.1.25.3.5.1.1.1";
constexpr char kCounterA[] = "1.3.6.1.2.1.43.10.2.1.4.1.1";
constexpr char kCounterB[] = "1.3.6.1.2.1.43.10.2.1.4.1.2";

class SnmpStatusQuery : public ServerCommands {
 protected:
  void SetUp() override {
    ServerCommands::SetUp();
    ASSERT_TRUE(agent_.running()) << "snmpd did not start";
    server_.on(40, peer::acceptSnmpGetResult());
    server_.on(41, peer::acceptSnmpWalkResult());
    // Progress reports go to the default server.
    setDword(kServerKey, u"port", server_.port());
    setDword(kRoot, u"SnmpAgentPort", agent_.port());
    setDword(kRoot, u"SnmpWaitStepms", 10);
    setDword(kRoot, u"SnmpProgressIntervalms", 1);
  }

  // Command 39 for the agent (or the printer address given), with the two
  // counters; the connection, for the single reading's answer.
  peer::Connection query(const std::string& requestId, uint8_t singleReading, const std::string& printer = "127.0.0.1") {
    peer::Connection c = peer::Connection::connectTo(port_);
    const std::vector<Fields> counters = {Fields().str(kCounterA).u16(1), Fields().str(kCounterB).u16(2)};
    const Fields fields = Fields()
                              .str(requestId)
                              .i32(5000)  // the longest wait for printing to start, ms
                              .i32(10)    // the poll interval, ms
                              .str(printer)
                              .str("public")
                              .u16(2)
                              .str("127.0.0.1")
                              .u16(server_.port())
                              .u16(static_cast<uint16_t>(counters.size()))
                              .u8(singleReading);
    EXPECT_EQ(peer::sendSnmpRequest(c, 1, fields, counters), std::make_pair(2, 0));
    return c;
  }

  // The requests of one command once `count` requests have been handled.
  std::vector<peer::Request> requestsOf(uint16_t command, size_t count) {
    for (size_t i = 0; i < count; ++i) server_.request(i);
    std::vector<peer::Request> found;
    for (const auto& r : server_.requests())
      if (r.command == command) found.push_back(r);
    return found;
  }

  static Bytes value(uint16_t kind, uint16_t reading) { return Fields().u16(kind).u16(reading).str("").payload(); }
  static std::vector<Bytes> followUps(const peer::Request& r) {
    std::vector<Bytes> payloads;
    for (const auto& batch : r.followUps) payloads.push_back(batch.front().payload);
    return payloads;
  }

  peer::TestServer server_;
  peer::SnmpTestAgent agent_{fs::path(std::getenv("STANDIN_MACHINE_ROOT")) / "snmp-agent"};
};

TEST_F(SnmpStatusQuery, AJobIsCountedFromWarmUpToIdleWithProgressReports) {
  // Reads of the status: before the job, the check before the counters;
  // the start of the wait (warm-up), two warm-up steps (the second sees
  // printing), the poll after the warm-up; two polls while printing, idle.
  agent_.setValues(kStatusOid, "integer", {"3", "3", "5", "5", "4", "4", "4", "3"});
  agent_.setValues(kCounterA, "counter", {"100", "103"});
  agent_.setValues(kCounterB, "counter", {"20", "23"});
  startService();
  query("job-1", 0);
  // 40 and 41, and progress reports in between.
  const auto walks = [&] {
    for (size_t count = 1; count < 1000; ++count) {
      server_.request(count - 1);
      auto found = requestsOf(41, count);
      if (!found.empty()) return found;
    }
    return std::vector<peer::Request>{};
  }();
  const size_t total = server_.requests().size();
  const auto gets = requestsOf(40, total);
  ASSERT_EQ(gets.size(), 1u);
  ASSERT_NE(gets[0].data(), nullptr);
  EXPECT_EQ(gets[0].data()->payload, Fields().str("job-1").u8(1).u16(2).payload());
  EXPECT_EQ(followUps(gets[0]), (std::vector<Bytes>{value(1, 100), value(2, 20)}));

  ASSERT_EQ(walks.size(), 1u);
  EXPECT_EQ(walks[0].data()->payload, Fields().str("job-1").u8(1).u16(2).u16(2).payload());
  EXPECT_EQ(followUps(walks[0]), (std::vector<Bytes>{value(1, 103), value(2, 23), value(1, 3), value(2, 3)}));

  // Progress: the request id, 0 bytes, and the phase negated.
  std::vector<uint16_t> codes;
  for (const auto& r : requestsOf(11, total)) {
    peer::FieldReader fields(*r.data());
    EXPECT_EQ(fields.str(), "job-1");
    EXPECT_EQ(fields.i32(), 0);
    codes.push_back(fields.u16());
  }
  // In the warm-up wait and after it, then while printing.
  EXPECT_EQ(codes, (std::vector<uint16_t>{65535, 65535, 65534}));
  stopService();
}

TEST_F(SnmpStatusQuery, ASingleReadingAnswersOnTheCommandsConnection) {
  agent_.setValues(kCounterA, "counter", {"100"});
  agent_.setValues(kCounterB, "gauge", {"70000"});  // the wire keeps the low 16 bits
  startService();
  peer::Connection c = query("single-1", 1);
  auto answer = c.readBatch();
  ASSERT_TRUE(answer && answer->size() == 1);
  EXPECT_EQ(answer->front().payload, Fields().str("single-1").u8(0).u16(2).payload());
  std::vector<Bytes> values;
  while (auto batch = c.readBatch()) values.push_back(batch->front().payload);
  EXPECT_EQ(values, (std::vector<Bytes>{value(1, 100), value(2, 70000 & 0xFFFF)}));
  // A single reading that fails has no answer anywhere.
  agent_.removeValues(kCounterB);
  peer::Connection failed = query("single-2", 1);
  EXPECT_FALSE(failed.readBatch());
  stopService();
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(SnmpStatusQuery, FailuresEndInAnAnswerWithoutReadings) {
  setDword(kRoot, u"SnmpTimeoutms", 200);
  startService();
  const Bytes noReadings = Fields().str("fail").u8(0).u16(0).payload();
  struct Case {
    const char* what;
    std::string printer;
    std::vector<std::string> statuses;
    std::optional<uint8_t> finalResult;  // none: no command 41
  };
  const Case cases[] = {
      {"an empty printer address", "", {}, std::nullopt},
      {"a printer that does not answer SNMP", "127.0.0.2", {}, 255},
      {"a printer that stays busy", "127.0.0.1", {"4"}, 0},
      {"a printer without a status", "127.0.0.1", {}, 255},
  };
  size_t handled = 0;
  for (const auto& c : cases) {
    if (c.statuses.empty())
      agent_.removeValues(kStatusOid);
    else
      agent_.setValues(kStatusOid, "integer", c.statuses);
    query("fail", 0, c.printer);
    const size_t expected = c.finalResult ? 2 : 1;
    const auto gets = requestsOf(40, handled + expected);
    const auto walks = requestsOf(41, handled + expected);
    handled += expected;
    ASSERT_FALSE(gets.empty()) << c.what;
    EXPECT_EQ(gets.back().data()->payload, noReadings) << c.what;
    EXPECT_TRUE(gets.back().followUps.empty()) << c.what;
    if (!c.finalResult) continue;
    ASSERT_FALSE(walks.empty()) << c.what;
    EXPECT_EQ(walks.back().data()->payload, Fields().str("fail").u8(*c.finalResult).u16(2).u16(2).payload())
        << c.what;
    EXPECT_EQ(followUps(walks.back()), (std::vector<Bytes>{value(1, 0), value(2, 0), value(1, 0), value(2, 0)}))
        << c.what;
  }
  stopService();
  EXPECT_EQ(server_.requests().size(), handled);
}

}  // namespace
