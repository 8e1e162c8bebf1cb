/*
 * Plays hand-written raw and LPR clients against a receiver that each test starts for itself on
 * free ports, then compares the recorded job or the answer byte. In the job tests the client lives
 * in an inner block, because closing its socket is what ends a raw job. waitForJobs has to succeed
 * before jobs()[0] is read, since the list may still be empty until then.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "printer_receiver.h"

namespace {

using namespace std::chrono_literals;

// A bare client: the receiver is checked against hand-written exchanges, not
// against the system's own LPR code.
class Connection {
 public:
  explicit Connection(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
  }
  ~Connection() { ::close(fd_); }
  void send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Blocks for one byte and returns it as 0 to 255, so -1 can only mean that none came.
  int answer() {
    unsigned char b = 0;
    return ::recv(fd_, &b, 1, 0) == 1 ? b : -1;
  }

 private:
  int fd_;
};

// Built by count, because a "\0" literal would be read as an empty C string and add nothing.
std::string withNul(const std::string& s) { return s + std::string(1, '\0'); }

TEST(PrinterReceiver, RecordsARawJobByteForByte) {
  peers::PrinterReceiver receiver;
  std::string document(100000, '\0');
  // 7 is odd, so each run of 256 bytes holds every byte value, NUL and newline included.
  for (size_t i = 0; i < document.size(); ++i) document[i] = static_cast<char>(i * 7);
  {
    Connection c(receiver.rawPort());
    c.send(document);
  }
  ASSERT_TRUE(receiver.waitForJobs(1, 5s));
  EXPECT_EQ(receiver.jobs()[0].data, document);
}

TEST(PrinterReceiver, FollowsASoundLprExchange) {
  peers::PrinterReceiver receiver;
  const std::string control = "Hclient\nPalice\nJreport.pdf\nldfA001client\nUdfA001client\nNreport.pdf\n";
  const std::string data = "%!PS\nshowpage\n";
  {
    Connection c(receiver.lprPort());
    c.send("\x02lpq\n");
    EXPECT_EQ(c.answer(), 0);
    // The announced size leaves out the closing NUL that withNul adds.
    c.send("\x02" + std::to_string(control.size()) + " cfA001client\n");
    EXPECT_EQ(c.answer(), 0);
    c.send(withNul(control));
    EXPECT_EQ(c.answer(), 0);
    c.send("\x03" + std::to_string(data.size()) + " dfA001client\n");
    EXPECT_EQ(c.answer(), 0);
    c.send(withNul(data));
    EXPECT_EQ(c.answer(), 0);
  }
  ASSERT_TRUE(receiver.waitForJobs(1, 5s));
  const auto job = receiver.jobs()[0];
  EXPECT_EQ(job.queue, "lpq");
  EXPECT_EQ(job.data, data);
  EXPECT_TRUE(job.complete);
  // The message is evaluated only on failure, so [0] is not read from an empty list.
  EXPECT_TRUE(job.protocolErrors.empty()) << job.protocolErrors[0];
  EXPECT_EQ(job.controlLines[1], std::make_pair('P', std::string("alice")));
}

TEST(PrinterReceiver, ReportsEveryDepartureFromTheExchange) {
  peers::PrinterReceiver receiver;
  const std::string control = "Hclient\nJbad\rname\n";  // no P line, a control character
  {
    Connection c(receiver.lprPort());
    c.send("\x02lpq\n");
    c.answer();
    c.send("\x02" + std::to_string(control.size()) + " cfA001client\n");
    c.answer();
    // The X arrives just past the announced size, where the NUL belongs.
    c.send(control + "X");  // no NUL after the file
    c.answer();
  }  // and no data file
  ASSERT_TRUE(receiver.waitForJobs(1, 5s));
  const auto job = receiver.jobs()[0];
  EXPECT_FALSE(job.complete);
  std::string all;
  for (const auto& e : job.protocolErrors) all += e + "|";
  EXPECT_NE(all.find("not followed by a NUL"), std::string::npos) << all;
  EXPECT_NE(all.find("control character"), std::string::npos) << all;
  EXPECT_NE(all.find("no P (user) line"), std::string::npos) << all;
}

TEST(PrinterReceiver, RefusesAQueueItWasToldToRefuse) {
  peers::PrinterReceiver receiver;
  receiver.refuseQueue("closed");
  Connection c(receiver.lprPort());
  // The literal is split because c is a hex digit and would otherwise join the \x02 escape.
  c.send("\x02" "closed\n");
  EXPECT_EQ(c.answer(), 1);
}

}  // namespace
