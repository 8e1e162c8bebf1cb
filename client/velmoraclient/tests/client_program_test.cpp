// The tray client program as a session starts it: a real process on the
// test's machine root, offscreen, every box answering itself, its log read
// from its standard output.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <regex>

#include "common/tests/config_test_support.h"
#include "common/tray_pipe.h"
#include "support/foreground_program.h"
#include "support/wait.h"
#include "test_server/test_server.h"
#include "test_server/tray_side.h"
#include "test_server/wire.h"

namespace {

using testsupport::ForegroundProgram;

// Each test launches the built client as a child process and judges it from outside: by its exit
// code, its replies on the tray pipe, the requests the test server logged and the message boxes
// named in its output. The fixture sets the environment and registry first, because the child
// reads them as it starts. Tests wait for a log line or a pipe reply before the next step, since
// process start and session creation take their own time.
constexpr char16_t kMachineKey[] = u"SOFTWARE\\Velmora";
constexpr DWORD kSession = 0;  // the test runs as the system account

class ClientProgram : public ::testing::Test {
 protected:
  // Environment variables are inherited by the child, so they must be set before a test constructs
  // its ForegroundProgram.
  ClientProgram() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("VELMORACLIENT_AUTO_ANSWER", "1", 1);
    configtest::setText(HKEY_LOCAL_MACHINE, kMachineKey, u"ProductVersion", u"5.2.0.117");
    configtest::setText(HKEY_LOCAL_MACHINE, kMachineKey, u"DefaultServer", u"main");
    configtest::addServer(u"main", u"127.0.0.1", server.port());
    peer::installTrayClientHandlers(server, "token-1");
  }

  // The whole reply is compared, so another answer on the pipe does not count as the client being
  // ready. Being static, it can be passed straight to eventually().
  static bool answersOnItsPipe() {
    std::vector<uint8_t> reply;
    return askTrayPipe(kSession, TrayMessage{TRAY_REQUEST_CLIENT_ADDRESS}, reply) &&
           reply == std::vector<uint8_t>{18, 2, 0, 0, 0, 0, 0};
  }
  bool hasRequest(uint16_t command) {
    for (const peer::Request& request : server.requests())
      if (request.command == command && request.handled) return true;
    return false;
  }

  peer::TestServer server;
};

// The boxes the program's log names, in order: type and text.
std::vector<std::pair<std::string, std::string>> boxesIn(const std::string& log) {
  std::vector<std::pair<std::string, std::string>> boxes;
  // Group 1 is the type in hexadecimal, group 2 the rest of the line. Line breaks inside a box's
  // text are logged as a backslash and an n, so a text of several lines still fits one match.
  const std::regex line("message box: Velmora \\| type ([0-9a-f]+) \\| ([^\\n]*)");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
    boxes.emplace_back((*it)[1], (*it)[2]);
  return boxes;
}

TEST_F(ClientProgram, ASecondTrayClientOfTheSessionTellsTheUserAndEnds) {
  ForegroundProgram first(VELMORACLIENT_PROGRAM, {});
  // The first client must own the pipe before the second starts, or either of them could be the
  // one that is turned away.
  ASSERT_TRUE(testsupport::eventually(answersOnItsPipe));

  ForegroundProgram second(VELMORACLIENT_PROGRAM, {});
  EXPECT_EQ(second.waitForExit(), 0);
  const auto boxes = boxesIn(second.output());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], std::make_pair(std::string("0"), std::string("Unable to start VelmoraClient tray icon - Already "
                                                                     "started?\\n(Error code: 12230)")));
  // The failed second start must not have disturbed the first client.
  EXPECT_TRUE(answersOnItsPipe());
}

TEST_F(ClientProgram, TheTestModeShowsEveryMessageInTurnAndEnds) {
  ForegroundProgram program(VELMORACLIENT_PROGRAM, {"-showerrors"});
  EXPECT_EQ(program.waitForExit(), 0);
  const auto boxes = boxesIn(program.output());
  // Strings 215 to 237 inclusive are 237 - 215 + 1 = 23, which makes 32 boxes in all.
  ASSERT_EQ(boxes.size(), 9u + 23u);  // the nine samples, then strings 215 to 237
  const char* sampleTypes[] = {"10", "10", "15", "10", "30", "40", "40", "41", "44"};
  for (size_t i = 0; i < std::size(sampleTypes); ++i) EXPECT_EQ(boxes[i].first, sampleTypes[i]) << "box " << i;
  EXPECT_NE(boxes[0].second.find("Your code : 80213"), std::string::npos);
  EXPECT_NE(boxes[1].second.find("target=\"_blank\""), std::string::npos);
  EXPECT_EQ(boxes[9], std::make_pair(std::string("10"), std::string("Unable to contact Velmora server\\n(Error code: "
                                                                      "12215)")));
  // String n sits at index 9 + n - 215, so string 230 is box 24.
  EXPECT_NE(boxes[9 + 230 - 215].second.find("Already started?"), std::string::npos);
  EXPECT_FALSE(hasRequest(27));  // the test mode starts no client core
}

TEST_F(ClientProgram, OnlyTheExactTestModeArgumentStartsIt) {
  // One line differs in letter case, the other has an extra argument. Both must start the normal
  // client, which shows by answering on the pipe.
  const std::vector<std::vector<std::string>> commandLines = {{"-SHOWERRORS"}, {"-showerrors", "now"}};
  for (const auto& arguments : commandLines) {
    ForegroundProgram program(VELMORACLIENT_PROGRAM, arguments);
    EXPECT_TRUE(testsupport::eventually(answersOnItsPipe)) << arguments[0];
    program.stopWith(SIGKILL);
  }
}

TEST_F(ClientProgram, TheEndOfTheSessionSignsTheUserOut) {
  ForegroundProgram program(VELMORACLIENT_PROGRAM, {});
  ASSERT_TRUE(testsupport::eventually([&] { return hasRequest(27); }));
  // The arrival of command 27 does not prove that the client has its token yet; this log line
  // does, and the logout needs the token.
  ASSERT_TRUE(program.waitForOutput("every server has a session"));
  program.stopWith(SIGTERM);
  ASSERT_TRUE(testsupport::eventually([&] { return hasRequest(31); }));
  for (const peer::Request& request : server.requests()) {
    if (request.command != 31) continue;
    peer::FieldReader fields(*request.data());
    fields.u32();
    EXPECT_EQ(fields.str(), "LOGOUT");
    EXPECT_EQ(fields.str(), "token-1");
  }
}

TEST_F(ClientProgram, TheServersMessagesAreFetchedWhenTheServiceSaysSoAndAnswered) {
  // The first record is a message that wants a reply, the second an address to open that asks for
  // none. Together they cover the answered and the refused case in one fetch.
  server.on(30, peer::answerRecords(30, 2, {peer::clientMessageRecord({.kind = 1, .style = MB_OKCANCEL,
                                                                         .caption = u"Velmora", .text = u"Job held",
                                                                         .reference = "ref-1", .replyRequested = 1}),
                                            peer::clientMessageRecord({.kind = 3, .text = u"C:\\Windows\\cmd.exe",
                                                                         .reference = "ref-2"})}));
  ForegroundProgram program(VELMORACLIENT_PROGRAM, {});
  // Both waits are needed: the session for fetching messages, and the pipe for the request sent
  // next.
  ASSERT_TRUE(program.waitForOutput("every server has a session"));
  ASSERT_TRUE(testsupport::eventually(answersOnItsPipe));
  ASSERT_TRUE(sendTrayPipeMessage(kSession, encodeTrayRequest(TRAY_REQUEST_SERVER_MESSAGES, u"main")));
  ASSERT_TRUE(testsupport::eventually([&] { return hasRequest(31); }));
  // Every command 31 logged so far must be the reply to "ref-1"; one for "ref-2" would fail here.
  for (const peer::Request& request : server.requests()) {
    if (request.command != 31) continue;
    peer::FieldReader fields(*request.data());
    EXPECT_EQ(fields.u32(), 1u);  // the box's default button, OK
    EXPECT_EQ(fields.str(), "ref-1");
    EXPECT_EQ(fields.str(), "token-1");
  }
  ASSERT_TRUE(program.waitForOutput("refused to open the server's address"));
  const auto boxes = boxesIn(program.output());
  // The refused address appears in the log but opens no box, so the held job's box stands alone.
  // Its type is 1 because MB_OKCANCEL is 1.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], std::make_pair(std::string("1"), std::string("Job held")));
}

}  // namespace
