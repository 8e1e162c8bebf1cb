// The tray client's requests against the test server: fields in order,
// versions, answers read, and what each does when the server fails it.
#include <gtest/gtest.h>

#include "common/trans/chux_comm_class.h"
#include "test_server/tray_side.h"
#include "trans_fixture.h"

namespace {

using peer::Bytes;
using peer::Fields;
using trans::CHUXCommClass;

// Runs each request against a scripted server and against a closed port. The server records
// requests in order for the whole test, so the index passed to request() keeps growing across the
// scripts set with on().
class TrayRequests : public transtest::ShortWaits {
 protected:
  // Makes the shared checker callable by its short name in the tests. Its ASSERT leaves the
  // checker alone, so the calling test goes on after a failure.
  static constexpr auto expectData = transtest::expectData;
  // Scripts the simplest reply: one batch holding one data message.
  static peer::Script answer(const Fields& fields) { return {.answers = {{fields.message()}}}; }

  // The server has to be declared before object, whose initializer asks it for its port; members
  // are built in the order of their declaration.
  peer::TestServer server;
  CHUXCommClass object{"127.0.0.1", server.port()};
  CHUXCommClass unreachable{"127.0.0.1", peer::closedPort()};
};

TEST_F(TrayRequests, SessionCreationSendsTheFourteenFieldsAndKeepsTheToken) {
  const trans::ClientSessionInfo info{.userName = u"anna",
                                      .domain = u"OFFICE",
                                      .localeSetting = u"auto",
                                      .localeName = u"de-DE",
                                      .sessionId = 3,
                                      .logonIdLow = 0x1234,
                                      .logonIdHigh = 1,
                                      .lastBootUpTime = "20261227050000.000000+000",
                                      .kerberosHklmCheck = 1,
                                      .screenWidth = 1920,
                                      .screenHeight = 1080,
                                      .uiLocaleName = "de-DE",
                                      .productVersion = "5.2.0.117",
                                      .clientUniqueId = "PC-7-ID"};
  server.on(27, answer(Fields().str("token-9")));
  std::string token = "old";
  // The token is an out value: the earlier "old" must be replaced by the server's answer.
  EXPECT_EQ(object.createClientSession(info, token), trans::kDone);
  EXPECT_EQ(token, "token-9");
  expectData(server.request(0), 27, 2,
             Fields()
                 .wstr(u"anna")
                 .wstr(u"OFFICE")
                 .wstr(u"auto")
                 .wstr(u"de-DE")
                 .u32(3)
                 .u32(0x1234)
                 .u32(1)
                 .str("20261227050000.000000+000")
                 .u8(1)
                 .u32(1920)
                 .u32(1080)
                 .str("de-DE")
                 .str("5.2.0.117")
                 .str("PC-7-ID"));

  // A server that closes without answering leaves the token; no server
  // at all empties it.
  server.on(27, peer::Script{.closeAtOnce = true});
  EXPECT_EQ(object.createClientSession(info, token), trans::kFailed);
  EXPECT_EQ(token, "token-9");
  // This check depends on the one before it: the token still holds "token-9", so an empty text can
  // come from this call alone.
  EXPECT_EQ(unreachable.createClientSession(info, token), trans::kFailed);
  EXPECT_EQ(token, "");
}

// The answer announces a count, and each record follows in a batch of its own. If fewer arrive
// than announced, the call fails but still returns those it has read, so callers must look at the
// result as well as the list.
TEST_F(TrayRequests, ClientMessagesArriveOneBatchEachInOrder) {
  peer::ClientMessageFields first{.kind = 1,
                                  .style = 0x24,
                                  .caption = u"Cap",
                                  .text = u"Body",
                                  .reference = "ref-1",
                                  .parameter = "p",
                                  .replyRequested = 1,
                                  .reservedFlag = 9,
                                  .bodyCode = 69,
                                  .errorCode = 12};
  peer::ClientMessageFields second{.kind = 3, .text = u"https://x.test/jobs", .captionCode = -2,
                                   .captionLiteral = u"Literal"};
  const struct {
    const char* name;
    uint16_t count;
    size_t sent;
    int result;
  } cases[] = {{"none", 0, 0, trans::kDone}, {"two", 2, 2, trans::kDone}, {"three announced, two sent", 3, 2, trans::kFailed}};
  size_t index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Fields> records;
    if (c.sent > 0) records = {peer::clientMessageRecord(first), peer::clientMessageRecord(second)};
    server.on(30, peer::answerRecords(30, c.count, records));
    int result = -1;
    const auto messages = object.getClientMessages("tok", result);
    EXPECT_EQ(result, c.result);
    ASSERT_EQ(messages.size(), c.sent);
    // The index advances in every round, also for the empty one, because the server keeps the
    // requests of earlier rounds.
    expectData(server.request(index++), 30, 2, Fields().str("tok"));
    if (c.sent == 0) continue;
    EXPECT_EQ(messages[0].kind, 1);
    EXPECT_EQ(messages[0].style, 0x24u);
    EXPECT_EQ(messages[0].caption, u"Cap");
    EXPECT_EQ(messages[0].text, u"Body");
    EXPECT_EQ(messages[0].reference, "ref-1");
    EXPECT_EQ(messages[0].parameter, "p");
    EXPECT_EQ(messages[0].replyRequested, 1);
    // The first record sets no caption code, so its caption text is absent although the plain
    // caption is filled; the second carries a literal with code -2.
    EXPECT_FALSE(messages[0].captionText.present());
    EXPECT_EQ(messages[0].bodyText.code, 69);
    EXPECT_EQ(messages[0].errorCode, 12u);
    EXPECT_EQ(messages[1].captionText.literal, u"Literal");
  }
}

// The order on the wire is not that of the parameters: sendClientCommand writes the number first
// and the token last, while setBillingCode starts with the token.
TEST_F(TrayRequests, RequestsWithoutAnAnswerCarryTheirFieldsInOrder) {
  EXPECT_EQ(object.sendClientCommand("tok", "CBHELP", 0), trans::kDone);
  expectData(server.request(0), 31, 1, Fields().u32(0).str("CBHELP").str("tok"));
  EXPECT_EQ(object.sendClientCommand("tok", "ref-1", 7), trans::kDone);
  expectData(server.request(1), 31, 1, Fields().u32(7).str("ref-1").str("tok"));
  EXPECT_EQ(object.setBillingCode("tok", "job-1", 1), trans::kDone);
  expectData(server.request(2), 48, 1, Fields().str("tok").str("job-1").u8(1));
  EXPECT_EQ(unreachable.sendClientCommand("tok", "LOGOUT", 0), trans::kFailed);
  EXPECT_EQ(unreachable.setBillingCode("tok", "job-1", 0), trans::kFailed);
}

TEST_F(TrayRequests, KerberosAuthenticationSendsItsRequestAsABlock) {
  // Shared with the server's script, which fills it while the request runs; the test reads it
  // after the call has returned.
  auto received = std::make_shared<peer::ReceivedBlocks>();
  server.on(36, peer::receiveBlocksThenAnswer(1, std::nullopt, received));
  const Bytes ticket(3000, 0x5A);
  EXPECT_EQ(object.sendKerberosAuthentication("tok", ticket, 0), trans::kDone);
  // The batch carries the token and the status byte; the 3000 ticket bytes travel separately as a
  // block and do not show up in the recorded data.
  expectData(server.request(0), 36, 1, Fields().str("tok").u8(0));
  EXPECT_EQ(received->all(), std::vector<Bytes>{ticket});

  // A status without bytes: the batch alone.
  server.on(36, peer::Script{});
  EXPECT_EQ(object.sendKerberosAuthentication("tok", {}, 4), trans::kDone);
  expectData(server.request(1), 36, 1, Fields().str("tok").u8(4));

  // No token: nothing is sent; a block the server refuses or no server: 1.
  EXPECT_EQ(object.sendKerberosAuthentication("", ticket, 0), trans::kNoData);
  server.on(36, peer::receiveBlocksThenAnswer(1, std::nullopt, received, 2));
  EXPECT_EQ(object.sendKerberosAuthentication("tok", ticket, 0), trans::kNoData);
  EXPECT_EQ(server.request(2).command, 36);
  // Three requests stand for the ticket, the bare status and the refused block. The call with an
  // empty token left no trace, which shows that it stopped before sending.
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(unreachable.sendKerberosAuthentication("tok", ticket, 0), trans::kNoData);
}

TEST_F(TrayRequests, BillingRequestsReadTheirRecords) {
  Fields texts;
  // The answer interleaves texts with a narrow string that has to be read past even though its
  // value is not kept. Code -1 marks a text that is absent.
  peer::appendServerText(texts, 97);
  texts.str("unused");
  // The helper writes the argument count 1 but not the argument, so its tag 1 and the value "7"
  // are appended by hand.
  peer::appendServerText(texts, -2, u"CODE-%1%", 1).u16(1).str("7");
  peer::appendServerText(texts, -1);
  server.on(46, answer(texts));
  trans::JobBillingTexts billingTexts;
  EXPECT_EQ(object.queryServerTexts("tok", billingTexts), trans::kDone);
  expectData(server.request(0), 46, 2, Fields().str("tok"));
  EXPECT_EQ(billingTexts.caption.code, 97);
  EXPECT_EQ(billingTexts.code.literal, u"CODE-%1%");
  ASSERT_EQ(billingTexts.code.arguments.size(), 1u);
  EXPECT_EQ(std::get<std::string>(billingTexts.code.arguments[0]), "7");
  EXPECT_FALSE(billingTexts.body.present());

  Fields validation;
  validation.u8(1);
  peer::appendServerText(validation, 100);
  peer::appendServerText(validation, -2, u"AB-1");
  server.on(47, answer(validation));
  trans::BillingValidation valid;
  const trans::BillingCodeRequest billing{.token = "tok", .code = u"ab-1", .jobReference = "job-1",
                                          .validity = u"30 hours"};
  EXPECT_EQ(object.validateBillingCode(billing, valid), trans::kDone);
  expectData(server.request(1), 47, 2, Fields().str("tok").wstr(u"ab-1").str("job-1").wstr(u"30 hours"));
  EXPECT_TRUE(valid.valid);
  EXPECT_EQ(valid.message.code, 100);
  EXPECT_EQ(valid.code.literal, u"AB-1");
  // This request consists of strings alone, so their computed size must equal the whole payload.
  // Each has a 2-byte count and wide characters take 2 bytes: 5 + 10 + 7 + 18 = 40.
  EXPECT_EQ(trans::trayRequestStringsSize(billing), server.request(1).data()->payload.size());

  server.on(50, answer(Fields().u8(255).wstr(u"AB-1").u8(1)));
  trans::BillingInfo info;
  EXPECT_EQ(object.getBillingInfo("tok", info), trans::kDone);
  expectData(server.request(2), 50, 1, Fields().str("tok"));
  EXPECT_EQ(info.enabled, trans::kBillingSilent);
  EXPECT_EQ(info.suggestedCode, u"AB-1");
  EXPECT_TRUE(info.preselect);

  // An answer too short for its record fails and leaves the out value.
  server.on(50, answer(Fields().u8(1)));
  EXPECT_EQ(object.getBillingInfo("tok", info), trans::kFailed);
  EXPECT_EQ(info.enabled, trans::kBillingSilent);
  EXPECT_EQ(unreachable.getBillingInfo("tok", info), trans::kFailed);
}

TEST_F(TrayRequests, BillingCodesComeOneBatchPerEntry) {
  // The status is sent as 16 bits and read as signed: 0xFFFF becomes -1, a group, and 0x8001
  // becomes -32767, which is below -1.
  const std::vector<Fields> entries = {
      peer::billingEntryRecord({.code = u"", .id = 10, .name = u"Projects", .status = 0xFFFF}),
      peer::billingEntryRecord({.code = u"P-1", .extraText1 = u"x", .id = 11, .name = u"One", .status = 1}),
      peer::billingEntryRecord({.code = u"P-2", .id = 12, .name = u"Two", .status = 0x8001})};
  server.on(49, peer::answerRecords(49, 3, entries));
  std::vector<trans::BillingCodeEntry> read;
  EXPECT_EQ(object.getBillingCodes("tok", 0, u"", 10, read), trans::kDone);
  expectData(server.request(0), 49, 1, Fields().str("tok").u8(0).wstr(u"").u32(10));
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].status, trans::kBillingGroup);
  EXPECT_EQ(read[1].code, u"P-1");
  EXPECT_EQ(read[1].extraText1, u"x");
  EXPECT_EQ(read[1].id, 11u);
  EXPECT_EQ(read[1].status, trans::kBillingCodeUsable);
  EXPECT_LT(read[2].status, -1);  // 0x8001: a code the user may not use

  // A missing entry batch: 2, with what came kept for the caller to drop.
  server.on(49, peer::answerRecords(49, 2, {entries[1]}));
  // Cleared so that the size checked below counts this call's entries and none of the three read
  // before.
  read.clear();
  EXPECT_EQ(object.getBillingCodes("tok", 1, u"P", 0, read), trans::kFailed);
  expectData(server.request(1), 49, 1, Fields().str("tok").u8(1).wstr(u"P").u32(0));
  EXPECT_EQ(read.size(), 1u);
}

TEST_F(TrayRequests, SessionCheckLogoutAndTheEncryptionKey) {
  // A server that hangs up without answering gives the same result as an unknown session. The
  // closed port further down gives kFailed, so a caller can tell no connection from no
  // confirmation.
  const struct {
    const char* name;
    peer::Script script;
    int result;
  } checks[] = {{"known", answer(Fields().u8(1)), trans::kDone},
                {"not known", answer(Fields().u8(0)), trans::kNoData},
                {"no answer", peer::Script{.closeAtOnce = true}, trans::kNoData}};
  size_t index = 0;
  for (const auto& c : checks) {
    SCOPED_TRACE(c.name);
    server.on(64, c.script);
    EXPECT_EQ(object.checkSession("tok"), c.result);
    expectData(server.request(index++), 64, 1, Fields().str("tok"));
  }
  EXPECT_EQ(unreachable.checkSession("tok"), trans::kFailed);

  server.on(57, answer(Fields().u8(1)));
  bool loggedOut = false;
  EXPECT_EQ(object.sendLogout("tok", loggedOut), trans::kDone);
  EXPECT_TRUE(loggedOut);
  // The loop used the requests 0 to 2, so the logout is number 3 and the key request number 4.
  expectData(server.request(index++), 57, 1, Fields().str("tok"));

  Bytes key(294);
  // The pattern differs between neighbouring bytes and wraps at 256, as 20 * 13 = 260 is stored as
  // 4, so shifted or lost bytes would show in the comparison.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 13);
  auto outcome = std::make_shared<peer::BlockOutcome>();
  // The key comes after the answer as a block. The script notes how the transfer ended in the
  // shared outcome, which is checked once the call is done.
  server.on(58, peer::answerEncryptionKey(key, outcome));
  std::vector<uint8_t> received;
  EXPECT_EQ(object.getEncryptionKey(received), trans::kDone);
  EXPECT_EQ(received, key);
  const peer::Request keyRequest = server.request(index++);
  EXPECT_EQ(keyRequest.command, 58);
  EXPECT_EQ(keyRequest.messages.size(), 1u);  // the header alone
  EXPECT_EQ(outcome->finalAnswer, uint8_t{1});

  // The answer without its block: no key.
  server.on(58, answer(Fields().str("RSA").u32(294)));
  received.clear();
  EXPECT_EQ(object.getEncryptionKey(received), trans::kFailed);
  EXPECT_TRUE(received.empty());
}

}  // namespace
