// The server's messages, fetched from the test server and handled by the
// real processor on a worker thread: boxes and their answers, Short IDs,
// balloons, web pages, plain sign-in and the PIN rule.
#include "client/velmoraclient/server_messages.h"

#include <gtest/gtest.h>

#include <platform/credential_prompts.h>

#include "common/config_keys.h"
#include "common/registry_helpers.h"
#include "common/tests/config_test_support.h"
#include "qt_test_support.h"
#include "test_server/server_key.h"
#include "tray_client_fixture.h"

namespace {

using peer::ClientMessageFields;
using traytest::TrayClientTest;
namespace client = velmora::client;

// Button ids for click(). The server is sent the Win32 reply instead: a click on 1046 arrives
// there as IDNO.
constexpr int kYes = 1047, kNo = 1046, kOk = 1044;

// The last case shows that the style is compared whole: with an icon bit added, MB_YESNO no longer
// matches and the reply is IDCANCEL, not IDNO.
TEST(DefaultReply, IsIgnoreForAbortRetryIgnoreNoForYesNoElseCancel) {
  const struct {
    uint32_t style;
    int reply;
  } cases[] = {{MB_ABORTRETRYIGNORE, IDIGNORE}, {MB_YESNO, IDNO}, {MB_OKCANCEL, IDCANCEL}, {MB_OK, IDCANCEL},
               {MB_YESNO | MB_ICONWARNING, IDCANCEL}};
  for (const auto& c : cases) EXPECT_EQ(client::defaultReplyForType(c.style), c.reply) << c.style;
}

// A leading "n" asks for digits. The minimum stands before the first slash and the maximum after
// the last, so "a1/2/9" gives 1 and 9; with no slash, as in "a6", both stay 0. Spaces before a
// number are skipped, and a part that doesn't start with a number counts as 0: the "x" of "x4/6"
// is no known letter, stays in front of the 4 and makes the minimum 0.
TEST(PinRule, ReadsTheLetterAndBothNumbers) {
  const struct {
    const char* parameter;
    bool digitsOnly;
    int32_t minLength, maxLength;
  } cases[] = {
      {"n4/8", true, 4, 8}, {"a6", false, 0, 0},     {"4/8", false, 4, 8},       {"n12/x", true, 12, 0},
      {"", false, 0, 0},    {"n 5/ 7", true, 5, 7}, {"a1/2/9", false, 1, 9},    {"x4/6", false, 0, 6},
  };
  for (const auto& c : cases) {
    const client::PinRule rule = client::parsePinRule(c.parameter);
    EXPECT_EQ(rule.digitsOnly, c.digitsOnly) << c.parameter;
    EXPECT_EQ(rule.minLength, c.minLength) << c.parameter;
    EXPECT_EQ(rule.maxLength, c.maxLength) << c.parameter;
  }
}

// Code 10 has a text in the table, which wins over the plain caption, while code 2 has none and
// leaves the plain body in place. A table text whose placeholder gets no argument turns into the
// parse error rather than showing a bare "%1%". A literal text takes its arguments in the same
// way.
TEST(MessageTexts, ComeFromTheCodeTableAndFallBackToThePlainFields) {
  trans::ClientMessage message;
  message.caption = u"plain caption";
  message.text = u"plain body";
  EXPECT_EQ(client::messageCaption(message), u"plain caption");
  message.captionText = {.code = 10};
  message.bodyText = {.code = 2};  // a code without a text of its own
  EXPECT_EQ(client::messageCaption(message), u"Create a PIN-code");
  EXPECT_EQ(client::messageBody(message), u"plain body");
  message.bodyText = {.code = 5};  // "%1%" without its argument
  EXPECT_EQ(client::messageBody(message), u"Failed to parse(read) message from server");
  message.captionText = {.code = trans::kLiteralServerText, .literal = u"Hello %1%", .arguments = {u"Anna"}};
  EXPECT_EQ(client::messageCaption(message), u"Hello Anna");
}

using ServerMessages = TrayClientTest;

TEST_F(ServerMessages, AYesNoBoxAnsweredNoSendsTheAnswerWithTheReference) {
  serveMessages({{.kind = 1, .style = MB_YESNO, .caption = u"Velmora", .text = u"Job held", .reference = "ref-1",
                  .replyRequested = 1, .errorCode = 12}});
  // Processing runs on a worker thread while this thread pumps events, so the box can open and be
  // clicked here; the list has to be served before the start.
  startProcessing();
  client::CHtmlMsgBox* box = waitForBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->windowTitle(), "Velmora");
  EXPECT_EQ(boxText(*box), "Job held\n(Error code: 12)");
  click(*box, kNo);
  ASSERT_TRUE(processingFinished());

  const auto answers = waitForRequests(31);
  ASSERT_EQ(answers.size(), 1u);
  auto fields = traytest::fieldsOf(answers[0]);
  // Reading a field moves on to the next, so the checks follow the order on the wire: reply,
  // reference, token.
  EXPECT_EQ(fields.u32(), static_cast<uint32_t>(IDNO));
  EXPECT_EQ(fields.str(), "ref-1");
  EXPECT_EQ(fields.str(), traytest::kToken);
  // The list was fetched with the server's own token.
  const auto lists = requestsOf(30);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(traytest::fieldsOf(lists[0]).str(), traytest::kToken);
}

// The token given here differs from the one the fixture uses by default, which marks the session
// as made anew. No box may open, and each message that requests a reply gets the default for its
// style. The fourth requests none, so three answers are expected from four messages.
TEST_F(ServerMessages, MessagesOfASessionMadeAnewGetTheDefaultAnswerUnseen) {
  serveMessages({{.kind = 1, .style = MB_YESNO, .text = u"a", .reference = "r-yesno", .replyRequested = 1},
                 {.kind = 1, .style = MB_ABORTRETRYIGNORE, .text = u"b", .reference = "r-ari", .replyRequested = 1},
                 {.kind = 7, .style = MB_OKCANCEL, .text = u"c", .reference = "r-okc", .parameter = "SID-9",
                  .replyRequested = 1},
                 {.kind = 1, .text = u"d", .reference = "r-silent"}});
  startProcessing("token-of-an-older-session");
  ASSERT_TRUE(processingFinished());
  EXPECT_EQ(visibleBox(), nullptr);

  const auto answers = waitForRequests(31, 3);
  std::vector<std::pair<uint32_t, std::string>> sent;
  for (const auto& request : answers) {
    auto fields = traytest::fieldsOf(request);
    // Read into a local first: the evaluation order of function arguments is unspecified, so two
    // reads inside emplace_back could swap the fields.
    const uint32_t value = fields.u32();
    sent.emplace_back(value, fields.str());
    // Answers carry the token that processing was started with, even though it is out of date.
    EXPECT_EQ(fields.str(), "token-of-an-older-session");
  }
  EXPECT_EQ(sent, (std::vector<std::pair<uint32_t, std::string>>{
                      {IDNO, "r-yesno"}, {IDIGNORE, "r-ari"}, {IDCANCEL, "r-okc"}}));
  // Nothing of an unseen Short ID is kept.
  EXPECT_EQ(regGetString(HKEY_CURRENT_USER, u"Software\\Velmora\\VelmoraClient", u"ShortID"), u"");
}

TEST_F(ServerMessages, AShortIdIsStoredBeforeItsBoxOpensAndMessagesWithoutReferenceAreSkipped) {
  // Just the middle message may open a box: the first has an empty reference and the last a kind
  // that isn't handled.
  serveMessages({{.kind = 1, .text = u"skipped", .reference = ""},
                 {.kind = 7, .text = u"Your code", .reference = "r-7", .parameter = "4711"},
                 {.kind = 8, .text = u"unknown kind", .reference = "r-8"}});
  startProcessing();
  client::CHtmlMsgBox* box = waitForBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(boxText(*box), "Your code");
  // Checked while the box is still open, so the value can't have been written in response to the
  // click.
  EXPECT_EQ(regGetString(HKEY_CURRENT_USER, u"Software\\Velmora\\VelmoraClient", u"ShortID"), u"4711");
  click(*box, kOk);
  ASSERT_TRUE(processingFinished());
  EXPECT_EQ(visibleBox(), nullptr);
  // None of the messages sets replyRequested, so clicking OK sends nothing.
  EXPECT_TRUE(requestsOf(31).empty());
}

TEST_F(ServerMessages, AnAnswerThatCannotBeSentIsAWarning) {
  serveMessages({{.kind = 1, .style = MB_YESNO, .text = u"Print?", .reference = "r-1", .replyRequested = 1}});
  startProcessing();
  client::CHtmlMsgBox* box = waitForBox();
  ASSERT_NE(box, nullptr);
  // Stopped once the box is open, when the list has already been fetched, so that sending the
  // answer is the step that fails.
  server.stop();
  click(*box, kYes);
  // The first box has gone; the one that shows now is the warning.
  client::CHtmlMsgBox* warning = nullptr;
  // For a moment visibleBox() may give the old box or none at all, so the wait looks at the text
  // and not merely for a box.
  ASSERT_TRUE(qttest::waitUntil([&] {
    warning = visibleBox();
    return warning && boxText(*warning) != "Print?";
  }));
  EXPECT_EQ(boxText(*warning).toStdU16String(),
            u"Communication error, unable to send your reply to server\n(Error code: 12236)");
  EXPECT_EQ(warning->icon(), client::CHtmlMsgBox::kWarning);
  click(*warning, kOk);
  // The worker ends after the warning is closed; the failed answer must not leave it hanging.
  ASSERT_TRUE(processingFinished());
}

// For kind 2 the style picks the balloon's icon, so 2 and 3 come back as they were sent. An error
// code of 0 adds no line. The code 42 is used twice: it fills "%1%" in the text and is appended as
// a line of its own.
TEST_F(ServerMessages, BalloonsCarryTheErrorCodeAndTheirIcon) {
  serveMessages({{.kind = 2, .style = 2, .caption = u"Printed", .text = u"On floor 2", .reference = "r-2",
                  .errorCode = 0},
                 {.kind = 2, .style = 3, .caption = u"Failed", .text = u"Code %1%", .reference = "r-3",
                  .errorCode = 42}});
  startProcessing("a token of no matter");  // balloons show whatever the token
  ASSERT_TRUE(processingFinished());
  EXPECT_EQ(balloons(), (std::vector<traytest::Balloon>{{u"Printed", u"On floor 2", 2},
                                                        {u"Failed", u"Code 42\n(Error code: 42)", 3}}));
}

// Of the eight addresses the first and the fifth get through. Paths, network shares, program names
// and other schemes are dropped, and so is "https:relative", which has the right scheme but no
// host: a check of the prefix alone would let it pass.
TEST_F(ServerMessages, OnlyHttpAndHttpsAddressesReachTheUrlHandler) {
  const std::u16string addresses[] = {u"https://x.test/jobs", u"C:\\Windows\\System32\\cmd.exe",
                                      u"\\\\server\\share\\run.exe", u"file:///etc/passwd", u"http://print.test/a?b=1",
                                      u"javascript:alert(1)", u"notepad.exe", u"https:relative"};
  std::vector<ClientMessageFields> messages;
  for (const auto& address : addresses) messages.push_back({.kind = 3, .text = address, .reference = "r-url"});
  serveMessages(messages);
  startProcessing();
  ASSERT_TRUE(processingFinished());
  EXPECT_EQ(urls.opened(), (std::vector<QString>{"https://x.test/jobs", "http://print.test/a?b=1"}));
}

TEST_F(ServerMessages, APlainSignInSendsTheEncryptedValuesAndADotForAnEmptyPassword) {
  const auto& key = peer::ServerKey::instance();
  // Signing in takes two requests: 58 fetches the public key, then 56 sends the values encrypted
  // with it. Both handlers must be in place before processing starts.
  server.on(58, peer::answerEncryptionKey(key.publicDer()));
  auto received = std::make_shared<peer::ReceivedBlocks>();
  // Three blocks are expected, one each for user, password and domain, and the leading 0 of the
  // answer means success. The handler and the test share `received`, so the blocks can still be
  // read after the exchange.
  server.on(56, peer::receiveBlocksThenAnswer(3, peer::Fields().u16(0).wstr(u"Welcome"), received));
  configtest::setText(HKEY_CURRENT_USER, config_keys::kRoot, u"PlainTextAuthDomain", u"PRINTDOMAIN");
  traytest::installCredentialPrompt();
  // The queued answer names a user and no password, which is the case that must be sent as ".". It
  // is queued ahead because the prompt comes up during processing.
  platform::queueCredentialAnswer("ok anna");
  serveMessages({{.kind = 5, .caption = u"Sign in", .text = u"Who are you?", .reference = "r-5"}});
  startProcessing();
  ASSERT_TRUE(processingFinished());
  ASSERT_EQ(waitForRequests(56).size(), 1u);
  std::vector<std::u16string> values;
  // Each value is a cipher block of its own, so they are decrypted one at a time and compared in
  // the order sent.
  for (const auto& block : received->all()) values.push_back(key.decrypt(block));
  EXPECT_EQ(values, (std::vector<std::u16string>{u"anna", u".", u"PRINTDOMAIN"}));
  EXPECT_TRUE(state.signedIn);
  const auto prompts = platform::readCredentialPromptJournal();
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].caption, u"Sign in");
  EXPECT_EQ(prompts[0].message, u"Who are you?");
}

TEST_F(ServerMessages, APlainSignInThatCannotGoThroughSaysWhereItStopped) {
  const auto& key = peer::ServerKey::instance();
  traytest::installCredentialPrompt();
  // Each case stops one step later: the key request is cut off, then the sign-in request, and at
  // last the server itself answers with a refusal. The two broken connections each show a box with
  // their own error code; the refusal shows none.
  const struct {
    std::optional<peer::Handler> keyAnswer, signInAnswer;
    const char16_t* box;  // none: nothing is shown
  } cases[] = {
      {peer::scripted({.closeAtOnce = true}), std::nullopt,
       u"Communication error - failed to obtain encryption key from Velmora server\n(Error code: 12231)"},
      {peer::answerEncryptionKey(key.publicDer()), peer::scripted({.closeAtOnce = true}),
       u"Communication error - failed to send authentication data to Velmora server\n(Error code: 12232)"},
      {peer::answerEncryptionKey(key.publicDer()),
       peer::receiveBlocksThenAnswer(3, peer::Fields().u16(1).wstr(u"Refused"), std::make_shared<peer::ReceivedBlocks>()),
       nullptr},
  };
  for (const auto& c : cases) {
    server.on(58, *c.keyAnswer);
    // The first case has no sign-in handler, as it fails before that request. Handlers stay from
    // case to case, so the later cases each set both.
    if (c.signInAnswer) server.on(56, *c.signInAnswer);
    platform::queueCredentialAnswer("ok anna secret");
    serveMessages({{.kind = 5, .text = u"Who are you?", .reference = "r-5"}});
    startProcessing();
    if (c.box) {
      client::CHtmlMsgBox* box = waitForBox();
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(boxText(*box).toStdU16String(), c.box);
      click(*box, kOk);
    }
    ASSERT_TRUE(processingFinished());
    // Catches a second box after the first, and in the refused case any box at all.
    EXPECT_EQ(visibleBox(), nullptr);
  }
  // Checked after the loop, so it covers all three failures: none may leave the state signed in.
  EXPECT_FALSE(state.signedIn);
  // Cancelled: nothing goes to the server.
  const size_t keyRequests = requestsOf(58).size();
  platform::queueCredentialAnswer("cancel");
  startProcessing();
  ASSERT_TRUE(processingFinished());
  EXPECT_EQ(requestsOf(58).size(), keyRequests);
}

}  // namespace
