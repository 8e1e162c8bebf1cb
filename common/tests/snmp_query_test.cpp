// SNMP queries against Debian's snmpd on loopback, with answers the tests
// script, and against an agent that answers with malformed packets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "common/snmp_query.h"
#include "snmp_agent.h"
#include "support/temp_machine_root.h"

namespace {

// The three OIDs differ only in their last part, so a test can leave the middle one missing
// between two that answer.
constexpr char kCounterA[] = "1.3.6.1.2.1.43.10.2.1.4.1.1";
constexpr char kCounterB[] = "1.3.6.1.2.1.43.10.2.1.4.1.2";
constexpr char kCounterC[] = "1.3.6.1.2.1.43.10.2.1.4.1.3";
// A live agent answers well within its time-out even on a loaded machine;
// the tests of silence use the short one.
constexpr uint32_t kTimeoutMs = 3000;
// A test of silence waits out the full time-out on a request that gets no answer, so a small
// figure keeps it quick.
constexpr uint32_t kShortTimeoutMs = 300;

// The agent is a member of the fixture, and GoogleTest builds a new fixture for each test.
// Scripted values and a stopped agent therefore never reach the next test.
class SnmpQuery : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test queries an agent that is
  // not there.
  void SetUp() override { ASSERT_TRUE(agent.running()) << "snmpd did not start"; }

  // Here the port comes before the time-out, while the HuxSnmpReporterHelper constructor used
  // below takes the time-out first. Both are plain numbers, so mixing up the order may still
  // compile.
  SnmpAgentSettings settings(int version = 2, uint32_t timeoutMs = kTimeoutMs) const {
    return {"127.0.0.1", "public", version, agent.port(), timeoutMs};
  }
  HuxSnmpReporterHelper helper(int version = 2, uint32_t timeoutMs = kTimeoutMs) const {
    return HuxSnmpReporterHelper(HuxSnmpSyntaxIpAddress(std::string("127.0.0.1")),
                                 HuxSnmpSyntaxOctetString(std::string("public")), version, timeoutMs, agent.port());
  }

  peer::SnmpTestAgent agent{testsupport::machineRootPath() / "snmp-agent"};
};

// Reduces a get to its error code, with 0 for a get that returned. The OID is parsed inside the
// try block too, so badly formed text also comes back as a code. Other exception types pass
// through to the test.
int32_t codeOf(HuxSnmpReporterHelper& helper, const std::string& oid) {
  try {
    helper.get(HuxSnmpSyntaxOid(oid));
  } catch (const HuxSnmpException& exception) {
    return exception.code();
  }
  return 0;
}

TEST_F(SnmpQuery, GetsEveryValueKindWithItsText) {
  const struct {
    const char* type;
    const char* value;
    int kind;
    // A std::string rather than a char pointer, because the octet row expects a zero byte in the
    // middle, where a C string would end.
    std::string text;
  } cases[] = {
      {"integer", "-9", E_SNMP_SYNTAX_INTEGER32, "-9"},
      {"counter", "4294967295", E_SNMP_SYNTAX_COUNTER32, "4294967295"},
      {"gauge", "7", E_SNMP_SYNTAX_GAUGE32, "7"},
      {"timeticks", "12345", E_SNMP_SYNTAX_TIMETICKS, "12345"},
      {"counter64", "4294967297", E_SNMP_SYNTAX_COUNTER64, "4294967297"},
      {"string", "hello", E_SNMP_SYNTAX_OCTETSTRING, "hello"},
      {"octet", "41 00 42", E_SNMP_SYNTAX_OCTETSTRING, std::string("A\0B", 3)},
      {"opaque", "01 02", E_SNMP_SYNTAX_OPAQUE, "\x01\x02"},
      {"ipaddress", "10.1.2.3", E_SNMP_SYNTAX_IPADDRESS, "10.1.2.3"},
      {"objectid", ".1.3.6.1.2.1", E_SNMP_SYNTAX_OID, "1.3.6.1.2.1"},
  };
  // One session serves all the rows, which also shows that it can be used again after each kind of
  // value. Every row has its own OID, numbered from 1, so an answer left from the row before
  // cannot pass.
  auto session = helper();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string oid = "1.3.6.1.4.1.99999." + std::to_string(i + 1);
    agent.setValues(oid, cases[i].type, {cases[i].value});
    const auto value = session.get(HuxSnmpSyntaxOid(oid));
    EXPECT_EQ(value->syntax(), cases[i].kind) << cases[i].type;
    EXPECT_EQ(value->toString(), cases[i].text) << cases[i].type;
    // The session remembers the OID of the latest get.
    EXPECT_EQ(session.currentOid().toString(), oid);
  }
  // The agent's own values answer too, and SNMPv1 reads the same.
  auto v1 = helper(1);
  EXPECT_EQ(v1.get(HuxSnmpSyntaxOid(std::string(kSysDescrOid)))->syntax(), E_SNMP_SYNTAX_OCTETSTRING);
}

TEST_F(SnmpQuery, MissingOidsFailInsideAndMakeTheStatusQueryFalse) {
  // SNMPv2c answers noSuchInstance, which is no value; SNMPv1 answers with
  // an error status.
  auto v2 = helper();
  EXPECT_EQ(codeOf(v2, kPrinterStatusOid), kSnmpUndefinedSyntax);
  auto v1 = helper(1);
  // Only a non-zero code is required, because for SNMPv1 it stems from the error status the agent
  // chooses to send.
  EXPECT_NE(codeOf(v1, kPrinterStatusOid), 0);
  // The checker turns either kind of failure into a plain false, so its callers see no exception
  // and no difference between the versions.
  for (int version : {1, 2}) {
    SnmpPrinterStatusChecker checker(settings(version));
    EXPECT_FALSE(checker.queryStatus()) << version;
  }
  // A status that is not a number is no status either.
  agent.setValues(kPrinterStatusOid, "string", {"printing"});
  SnmpPrinterStatusChecker checker(settings());
  EXPECT_FALSE(checker.queryStatus());
  // The same checker is asked again, so a failed query must not spoil the ones after it.
  agent.setValues(kPrinterStatusOid, "integer", {"4"});
  EXPECT_TRUE(checker.queryStatus());
  EXPECT_EQ(checker.status(), kPrinterStatusPrinting);
}

TEST_F(SnmpQuery, HostNamesResolveForBothCheckersAndUnknownHostsHaveNoAgent) {
  agent.setValues(kPrinterStatusOid, "integer", {"3"});
  agent.setValues(kCounterA, "counter", {"17"});
  auto byName = settings();
  byName.host = "localhost";
  SnmpPrintJobMonitor monitor(byName, {{kCounterA, "", 0}}, 1000, 10, nullptr, "");
  // A status of 3 gives 0, meaning an answer that is not printing. The 255 further down stands for
  // no answer at all, so the result is not a plain yes or no.
  EXPECT_EQ(monitor.isPrinting(), 0);
  ASSERT_TRUE(monitor.readExtraCounters());
  EXPECT_EQ(monitor.extraCounters()[0].value, 17);

  auto unknown = settings();
  // The .invalid domain is reserved and never resolves. Construction still succeeds, and the
  // failure shows in hasAgent and in the results of the later calls.
  unknown.host = "no-such-host.invalid";
  SnmpPrinterStatusChecker checker(unknown);
  EXPECT_FALSE(checker.hasAgent());
  SnmpPrintJobMonitor unreachable(unknown, {{kCounterA, "", 0}}, 1000, 10, nullptr, "");
  EXPECT_EQ(unreachable.isPrinting(), 255);
  EXPECT_FALSE(unreachable.readExtraCounters());
}

TEST_F(SnmpQuery, ARoundStopsAskingAfterItsFirstFailure) {
  agent.setValues(kCounterA, "counter", {"5"});
  // The agent gives out a list one value per request and goes on repeating the last one, which is
  // why the single value of A answers in both rounds. C gets two values so that a request made too
  // early would use up the first.
  agent.setValues(kCounterC, "counter", {"7", "8"});  // B is missing
  HuxSnmpCounterChecker checker(settings(), {{kCounterA, "a", 0}, {kCounterB, "b", 0}, {kCounterC, "c", 0}});
  std::vector<SnmpCounterValue> readings;
  EXPECT_FALSE(checker.readCounters(readings));
  // The readings have one entry for each configured counter, in the configured order, even after a
  // failure. An index therefore means the same counter in each round, and the counters from the
  // failure on read 0.
  ASSERT_EQ(readings.size(), 3u);
  EXPECT_EQ(readings[0].value, 5);
  EXPECT_EQ(readings[0].name, "a");
  EXPECT_EQ(readings[1].value, 0);
  EXPECT_EQ(readings[2].value, 0);
  EXPECT_EQ(agent.valuesLeft(kCounterC), 1u) << "the counter after the failure was asked";
  // The next round starts afresh.
  agent.setValues(kCounterB, "gauge", {"6"});
  EXPECT_TRUE(checker.readCounters(readings));
  // Had the first round asked for C, its 7 would be gone and this would read 8.
  EXPECT_EQ(readings[2].value, 7);
}

TEST_F(SnmpQuery, AStoppedAgentGivesTheTimeOutResultWithEveryValueZero) {
  agent.setValues(kPrinterStatusOid, "integer", {"3"});
  agent.setValues(kCounterA, "counter", {"5"});
  SnmpPrintJobMonitor monitor(settings(2, kShortTimeoutMs), {{kCounterA, "", 0}, {kCounterB, "", 0}}, 1000, 10,
                              nullptr, "");
  auto session = helper(2, kShortTimeoutMs);
  // Stopped only after the monitor and the session exist, so the silence meets objects that were
  // set up while the agent ran.
  agent.stop();
  EXPECT_EQ(monitor.isPrinting(), 255);
  EXPECT_FALSE(monitor.queryStatusOk());
  // The result has to be checked before the values are used: a zero from an agent that did not
  // answer looks like a real zero.
  EXPECT_FALSE(monitor.readCountersBefore());
  ASSERT_EQ(monitor.countersBefore().size(), 2u);
  for (const auto& reading : monitor.countersBefore()) EXPECT_EQ(reading.value, 0);
  EXPECT_NE(codeOf(session, kSysDescrOid), 0);
}

TEST_F(SnmpQuery, AJobIsCountedFromWarmUpThroughPrintingToIdle) {
  // Reads of the status: the check before the job; the start of the wait
  // (warm-up), two warm-up steps (the second sees printing), the poll after
  // the warm-up; two polls while printing, then idle.
  agent.setValues(kPrinterStatusOid, "integer", {"3", "5", "5", "4", "4", "4", "3"});
  agent.setValues(kCounterA, "counter", {"100", "103"});
  agent.setValues(kCounterB, "counter", {"4294967295", "2"});  // wraps
  // Filled through a reference by the callback, so it is declared before the monitor and outlives
  // it.
  std::vector<uint8_t> phases;
  SnmpPrintJobMonitor monitor(settings(), {{kCounterA, "", 0}, {kCounterB, "", 0}}, 5000, 10,
                              [&](const std::string& text, uint8_t phase) {
                                EXPECT_EQ(text, "request-1");
                                phases.push_back(phase);
                              },
                              "request-1", {10, 0});
  // The order of these three calls matters, because each takes its share of the scripted lists.
  // This check uses the first status, the next call takes the first value of both counters, and
  // the wait uses the remaining statuses and then reads the counters again.
  EXPECT_EQ(monitor.isPrinting(), 0);
  ASSERT_TRUE(monitor.readCountersBefore());
  EXPECT_TRUE(monitor.waitForJobEnd());
  // The difference is taken modulo 2^32. The first counter gives 103 - 100 = 3; the second goes
  // from 4294967295 to 0, 1 and 2, which is also 3 although the later reading is smaller.
  const auto deltas = monitor.counterDeltas();
  ASSERT_EQ(deltas.size(), 2u);
  EXPECT_EQ(deltas[0].oid, kCounterA);
  EXPECT_EQ(deltas[0].value, 3);
  EXPECT_EQ(deltas[1].value, 3);
  EXPECT_EQ(monitor.countersAfter()[0].value, 103);
  // Reports in the warm-up wait and after it, then one while printing: each
  // more than the (shortened) interval after the one before.
  EXPECT_EQ(phases, (std::vector<uint8_t>{1, 1, 2}));
}

TEST_F(SnmpQuery, APrinterThatNeverStartsEndsTheWaitAfterTheMaximumWait) {
  agent.setValues(kPrinterStatusOid, "integer", {"3"});
  agent.setValues(kCounterA, "counter", {"100"});
  // The only status is repeated for ever, so the printer stays idle and the maximum wait of 50 ms
  // is what ends the loop.
  SnmpPrintJobMonitor monitor(settings(), {{kCounterA, "", 0}}, 50, 10, nullptr, "", {10, 60});
  ASSERT_TRUE(monitor.readCountersBefore());
  EXPECT_FALSE(monitor.waitForJobEnd());
  ASSERT_EQ(monitor.countersAfter().size(), 1u) << "the after readings are taken all the same";
  // Both readings are 100, so a job that never started counts as 0 and not as a missing result.
  EXPECT_EQ(monitor.counterDeltas()[0].value, 0);
}

// Needs no agent, since nothing is requested. The zero becomes 4 seconds, kept as 400 hundredths,
// and before the first get the current OID is that of the system description.
TEST(SnmpSessionSettings, AZeroTimeOutMeansFourSeconds) {
  HuxSnmpReporterHelper helper(HuxSnmpSyntaxIpAddress(std::string("127.0.0.1")),
                               HuxSnmpSyntaxOctetString(std::string("public")), 2, 0, 9);
  EXPECT_EQ(helper.requestTimeoutCentiseconds(), 400u);
  EXPECT_EQ(helper.currentOid().toString(), kSysDescrOid);
}

// An agent that answers every request with the bytes `answer` makes of it.
class HostileAgent {
 public:
  // The port is left at zero in the bind, so the system picks a free one and getsockname reads it
  // back. The thread starts last, when the socket, the port and the answer function it depends on
  // are all set.
  explicit HostileAgent(std::function<std::vector<uint8_t>(std::vector<uint8_t>)> answer)
      : answer_(std::move(answer)) {
    socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~HostileAgent() {
    // The flag, the join and the close must stay in this order. Closing first would leave the
    // thread polling a descriptor that is gone or already belongs to something else.
    stop_ = true;
    thread_.join();
    close(socket_);
  }
  uint16_t port() const { return port_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd ready{socket_, POLLIN, 0};
      // The wait is limited to 50 ms so that the loop looks at stop_ again even when no request
      // comes; without a limit the destructor could block for ever.
      if (poll(&ready, 1, 50) <= 0) continue;
      // Larger than any UDP datagram can be, so a request is never cut short.
      std::vector<uint8_t> request(65536);
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t got = recvfrom(socket_, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&from),
                                   &length);
      if (got <= 0) continue;
      request.resize(static_cast<size_t>(got));
      const auto reply = answer_(request);
      // An empty reply is still sent, as a datagram without content, so the client receives
      // something rather than meeting silence.
      sendto(socket_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
  }

  // Called on the agent's thread, not the test's, so a function that touches test data would need
  // its own locking.
  std::function<std::vector<uint8_t>(std::vector<uint8_t>)> answer_;
  int socket_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The request turned into a response (tag 0xA2) in place.
std::vector<uint8_t> asResponse(std::vector<uint8_t> request) {
  // In a get request 0xA0 is the tag of the request part. Only the first such byte is changed: the
  // version and the community "public" before it contain none, while a later one could belong to
  // the request number, which must stay as it is for the answer to match.
  for (size_t i = 0; i + 1 < request.size(); ++i) {
    if (request[i] == 0xA0) {
      request[i] = 0xA2;
      break;
    }
  }
  return request;
}

TEST(SnmpHostileAgent, MalformedAnswersFailTheReadWithinTheTimeOut) {
  // The first answer announces a sequence of 0x7FFFFFFF bytes and then brings two. The second is
  // cut in half while its outer length still names the whole. The last is an empty datagram.
  const std::function<std::vector<uint8_t>(std::vector<uint8_t>)> answers[] = {
      [](std::vector<uint8_t>) { return std::vector<uint8_t>{0x30, 0x84, 0x7F, 0xFF, 0xFF, 0xFF, 0x02, 0x01}; },
      [](std::vector<uint8_t> request) {
        auto response = asResponse(std::move(request));
        response.resize(response.size() / 2);
        return response;
      },
      [](std::vector<uint8_t> request) {
        // Claims a value far longer than the packet.
        auto response = asResponse(std::move(request));
        // The request ends with a null value, the bytes 05 00. They become 04 7F, an octet string
        // of 127 bytes with none following.
        response[response.size() - 2] = 0x04;
        response[response.size() - 1] = 0x7F;
        return response;
      },
      [](std::vector<uint8_t>) { return std::vector<uint8_t>(); },
  };
  for (size_t i = 0; i < std::size(answers); ++i) {
    HostileAgent hostile(answers[i]);
    SnmpAgentSettings settings{"127.0.0.1", "public", 2, hostile.port(), kShortTimeoutMs};
    SnmpPrinterStatusChecker checker(settings);
    EXPECT_FALSE(checker.queryStatus()) << i;
    HuxSnmpCounterChecker counters(settings, {{kCounterA, "", 0}});
    std::vector<SnmpCounterValue> readings;
    EXPECT_FALSE(counters.readCounters(readings)) << i;
    // A failed round still has its entry, with the value 0.
    EXPECT_EQ(readings.at(0).value, 0);
  }
  // The echo as a response is well formed: its null value reads as "0".
  HostileAgent echo(asResponse);
  HuxSnmpReporterHelper helper(HuxSnmpSyntaxIpAddress(std::string("127.0.0.1")),
                               HuxSnmpSyntaxOctetString(std::string("public")), 2, kShortTimeoutMs, echo.port());
  // Also shows that the agent's transport works, so the failures above come from the content of
  // the answers.
  EXPECT_EQ(helper.get(HuxSnmpSyntaxOid(std::string(kSysDescrOid)))->toString(), "0");
}

}  // namespace
