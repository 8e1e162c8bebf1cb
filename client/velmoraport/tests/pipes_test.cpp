// The monitors' pipe clients against fake servers on real pipes.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <platform/sessions.h>
#include <sddl.h>

#include <filesystem>
#include <fstream>

#include "common/pipe_codec.h"
#include "common/product.h"
#include "common/tray_messages.h"
#include "monitor_fixture.h"
#include "common/monitor_pipes.h"
#include "support/child_process.h"
#include "support/fake_pipe_server.h"

namespace monitortest {

using testsupport::Bytes;
using testsupport::FakePipeServer;

namespace {

using portmonitor::parsePreSpoolReply;

// Lowest byte first, as the replies carry their numbers: 37 becomes 25 00 00 00 in hex, and
// 0xFFFFFFFF is read back as -1.
Bytes le32(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 24)};
}

// In the calls below, {0} is a part of one zero byte, used as the NUL, not an empty part.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The tray pipe's server must be the session's user: session 7 is a login
// session of the test's own account, whose thread serves the fake tray.
void makeSessionOfThisUser(DWORD sessionId) {
  // The record is a file named after the session number, so session 7 run as root gives a file "7"
  // holding "uid=0". The temporary stream closes at the end of its statement, so the record is
  // complete when this returns.
  std::filesystem::create_directories(platform::sessionRecordFolder());
  std::ofstream(platform::sessionRecordFolder() / std::to_string(sessionId)) << "uid=" << geteuid() << "\n";
}

// A reply is a 32-bit length that counts the NUL, the text, then a 32-bit result. A reply that
// breaks this form must leave the text as it was and give the result 3.
TEST(PreSpoolReply, EveryLengthIsCheckedAgainstTheBytesRead) {
  const std::string uuid = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
  const Bytes uuidText(uuid.begin(), uuid.end());
  struct Case {
    const char* what;
    Bytes reply;
    std::string text;
    int32_t result;
  };
  // The UUID has 36 characters, so 37 is the right length with its NUL. With 36 the last counted
  // byte is the digit 7 instead of a NUL, and with 200 the text would run past the 45 bytes of the
  // reply. The case with two bytes left after the text has no whole result to read.
  const Case cases[] = {
      {"a UUID and 0", concat({le32(37), uuidText, {0}, le32(0)}), uuid, 0},
      {"an empty text and -1", concat({le32(1), {0}, le32(0xFFFFFFFF)}), "", -1},
      {"exactly 4 bytes", le32(37), "untouched", 3},
      {"nothing", {}, "untouched", 3},
      {"a length past the end", concat({le32(200), uuidText, {0}, le32(0)}), "untouched", 3},
      {"no room for the result", concat({le32(37), uuidText, {0}, {0, 0}}), "untouched", 3},
      {"a text without its NUL", concat({le32(36), uuidText, le32(0)}), "untouched", 3},
      {"a zero length", concat({le32(0), le32(0)}), "untouched", 3},
  };
  for (const Case& c : cases) {
    std::string text = "untouched";
    // Neither 99 nor "untouched" is a value the parser produces by itself, so the checks tell what
    // was written from what was left alone.
    int32_t result = 99;
    parsePreSpoolReply(c.reply, &text, &result);
    EXPECT_EQ(text, c.text) << c.what;
    EXPECT_EQ(result, c.result) << c.what;
  }
}

TEST(PreSpoolReply, ALongReplyIsReadWhole) {
  // The reply is over 9000 bytes and its result comes after the text, so a client that stopped at
  // a first, smaller read would lose the end of the text and the 2 behind it.
  const std::string longText(9000, 'u');
  pipecodec::PipeWriter reply;
  reply.narrow(longText).i32(2);
  FakePipeServer service(product::kServicePipeName, [&](const Bytes&) { return reply.data(); });
  std::string text;
  int32_t result = 0;
  ASSERT_TRUE(portmonitor::sendMonitorRequest({17, 0, 0, 0, 1, 0, 0, 0}, &text, &result));
  EXPECT_EQ(text, longText);
  EXPECT_EQ(result, 2);
  // The whole list is compared, so the request must have arrived once and byte for byte.
  EXPECT_EQ(service.waitForMessages(1), (std::vector<Bytes>{{17, 0, 0, 0, 1, 0, 0, 0}}));
}

TEST(TrayPipe, TheSessionNumberEndsThePipeName) {
  EXPECT_EQ(portmonitor::sessionIdToString(12), u"12");
  EXPECT_EQ(portmonitor::sessionIdToString(0), u"0");
  // Takes the final "1" off the name for session 1 and puts "12" there, which checks the suffix
  // without repeating the pipe's prefix.
  EXPECT_EQ(trayPipeName(12), trayPipeName(1).substr(0, trayPipeName(1).size() - 1) + u"12");
}

// The hand-made reply shows the layout: a code byte, four more bytes, then UTF-16 text with the
// low byte first. The text may end at a NUL or with the message.
TEST(TrayPipe, AReplyIsReadUpToItsNulOrItsEnd) {
  makeSessionOfThisUser(7);
  struct Case {
    const char* what;
    Bytes reply;
    std::u16string text;
  };
  const Case cases[] = {
      {"terminated", encodeTrayReplyText(u"10.1.2.3"), u"10.1.2.3"},
      {"no terminator", {TRAY_REPLY_TEXT, 0, 0, 0, 0, 'h', 0, 'i', 0}, u"hi"},
      {"code only", {TRAY_REPLY_TEXT}, u""},
  };
  for (const Case& c : cases) {
    // A new server for each case, gone at the end of the pass, so the pipe name is free for the
    // next one.
    FakePipeServer tray(trayPipeName(7), [&](const Bytes&) { return c.reply; });
    uint8_t code = 0;
    // The old text must be replaced even when the reply is only a code: that case expects an empty
    // string, not "old".
    std::u16string text = u"old";
    ASSERT_TRUE(portmonitor::askTrayClient(7, TRAY_REQUEST_CLIENT_ADDRESS, &code, &text)) << c.what;
    EXPECT_EQ(code, TRAY_REPLY_TEXT) << c.what;
    EXPECT_EQ(text, c.text) << c.what;
    EXPECT_EQ(tray.waitForMessages(1), std::vector<Bytes>{{TRAY_REQUEST_CLIENT_ADDRESS}}) << c.what;
  }
  EXPECT_TRUE(portmonitor::notifyTrayClient(7, TRAY_REQUEST_NO_SERVICE_CONTACT) == false);  // no tray client
}

// A pipe server run by another user, which neither monitor pipe may trust.
TEST_CHILD_ROLE(pipeServerOfAnotherUser) {
  const std::u16string name = args.at(0) == "service" ? std::u16string(product::kServicePipeName) : trayPipeName(7);
  // The pipe is made first, then the process becomes the other user.
  FakePipeServer server(name, [](const Bytes&) { return encodeTrayReplyText(u"10.6.6.6"); });
  const passwd* daemon = getpwnam("daemon");
  // The group is changed first, because after setuid the process no longer has root's right to
  // change it. Exit code 100 marks a switch that failed.
  if (!daemon || setgid(65534) != 0 || setuid(daemon->pw_uid) != 0) return 100;
  // Keeps the process and its pipe alive until the parent kills it.
  pause();
  return 0;
}

TEST(PipeServers, OnlyTheServiceAccountAndTheSessionsUserAreTrusted) {
  // Root is needed twice: the child can only change its account from root, and the servers made in
  // this process must run as the account the clients accept.
  ASSERT_EQ(geteuid(), 0u) << "the suite runs as root (the spooler's and the service's account)";
  makeSessionOfThisUser(7);
  {
    testsupport::ChildProcess stranger("pipeServerOfAnotherUser", {"service"});
    // Without this wait the client could reach the child while it still ran as root, and the
    // refusals below would not be tested.
    ASSERT_TRUE(servedByAnotherUser(stranger.pid(), product::kServicePipeName));
    SetLastError(0);
    EXPECT_FALSE(portmonitor::sendMonitorMessage({1, 0, 0, 0}));
    std::string text;
    int32_t result = 0;
    EXPECT_FALSE(portmonitor::sendMonitorRequest({17, 0, 0, 0}, &text, &result));
    // Ends the child so that its pipe name is free for the server of the right account further
    // down.
    stranger.kill();
  }
  {
    testsupport::ChildProcess stranger("pipeServerOfAnotherUser", {"tray"});
    ASSERT_TRUE(servedByAnotherUser(stranger.pid(), trayPipeName(7)));
    uint8_t code = 0;
    std::u16string address;
    EXPECT_FALSE(portmonitor::askTrayClient(7, TRAY_REQUEST_CLIENT_ADDRESS, &code, &address));
    EXPECT_TRUE(address.empty());
    EXPECT_FALSE(portmonitor::notifyTrayClient(7, TRAY_REQUEST_NO_SERVICE_CONTACT));
    stranger.kill();
  }
  // The same calls against servers of the right accounts go through.
  FakePipeServer service(product::kServicePipeName, nullptr);
  // Shows that the refusals above come from the server's account and not from the message or the
  // pipe name, which are the same here.
  EXPECT_TRUE(portmonitor::sendMonitorMessage({1, 0, 0, 0}));
  FakePipeServer tray(trayPipeName(7), nullptr);
  EXPECT_TRUE(portmonitor::notifyTrayClient(7, TRAY_REQUEST_NO_SERVICE_CONTACT));
}

}  // namespace
}  // namespace monitortest
