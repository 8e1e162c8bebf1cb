// The sign-in and PIN requests: their values reach the server only as
// cipher texts that the server's private key opens to the UTF-16LE value.
#include <gtest/gtest.h>
#include "common/trans/chux_comm_class.h"
#include "test_server/server_key.h"
#include "test_server/tray_side.h"
#include "trans_fixture.h"

namespace {

using peer::Bytes;
using peer::Fields;
using trans::CHUXCommClass;

using peer::ServerKey;

// The server's handlers collect the encrypted blocks, and the tests open them with the private key
// that belongs to the public key given to the object.
class SignInRequests : public transtest::ShortWaits {
 protected:
  // Decrypts in the order of arrival, so comparing the result checks the order of the values as
  // well as their content. A block has the full 256 bytes however short its value is.
  std::vector<std::u16string> decrypted(const std::vector<Bytes>& blocks) {
    std::vector<std::u16string> texts;
    for (const auto& block : blocks) {
      EXPECT_EQ(block.size(), 256u);
      texts.push_back(ServerKey::instance().decrypt(block));
    }
    return texts;
  }

  peer::TestServer server;
  CHUXCommClass object{"127.0.0.1", server.port()};
  const Bytes key = ServerKey::instance().publicDer();
};

// The blocks do not follow the parameter order: the call takes user, domain, password, but the
// wire carries user, password, domain.
TEST_F(SignInRequests, ThePlainTextSignInSendsUserPasswordAndDomainEncrypted) {
  auto received = std::make_shared<peer::ReceivedBlocks>();
  server.on(56, peer::receiveBlocksThenAnswer(3, Fields().u16(0).wstr(u"Welcome"), received));
  std::u16string text;
  uint16_t result = 99;
  EXPECT_EQ(object.sendPTAuthentication(0, "tok", u"anna", u"OFFICE", u"s\u00e9cret", key, text, result),
            trans::kDone);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(text, u"Welcome");
  const peer::Request r = server.request(0);
  EXPECT_EQ(r.command, 56);
  EXPECT_EQ(r.version, 1);
  ASSERT_NE(r.data(), nullptr);
  // The message in clear text holds just the first number and the token; none of the three
  // encrypted values may appear in it.
  EXPECT_EQ(r.data()->payload, Fields().u8(0).str("tok").payload());
  EXPECT_EQ(decrypted(received->all()), (std::vector<std::u16string>{u"anna", u"s\u00e9cret", u"OFFICE"}));
}

TEST_F(SignInRequests, ThePinRequestSendsUserDomainAndPinEncrypted) {
  auto received = std::make_shared<peer::ReceivedBlocks>();
  server.on(61, peer::receiveBlocksThenAnswer(3, Fields().u8(1).wstr(u"PIN set"), received));
  uint8_t answer = 0;
  std::u16string text;
  EXPECT_EQ(object.sendPinCode("tok", "job-1", u"anna", u"OFFICE", u"1234", key, 3, answer, text), trans::kDone);
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(text, u"PIN set");
  const peer::Request r = server.request(0);
  EXPECT_EQ(r.command, 61);
  ASSERT_NE(r.data(), nullptr);
  EXPECT_EQ(r.data()->payload, Fields().u8(3).str("tok").str("job-1").payload());
  // Unlike the sign-in, the PIN request keeps the parameter order, with the domain second.
  EXPECT_EQ(decrypted(received->all()), (std::vector<std::u16string>{u"anna", u"OFFICE", u"1234"}));

  // A cancelled dialog sends the empty PIN, still a full cipher text.
  received->blocks.clear();
  // The list was emptied first because the same handler appends to it again; otherwise six blocks
  // would be compared.
  EXPECT_EQ(object.sendPinCode("tok", "job-1", u"anna", u"OFFICE", u"", key, 3, answer, text), trans::kDone);
  EXPECT_EQ(decrypted(received->all()), (std::vector<std::u16string>{u"anna", u"OFFICE", u""}));
}

TEST_F(SignInRequests, AValueThatCannotBeEncryptedSendsNothing) {
  std::u16string text = u"kept";
  uint16_t result = 7;
  uint8_t answer = 7;
  // In UTF-16 these are 246 bytes, which leaves only 10 of a 256-byte block for the padding.
  const std::u16string tooLong(123, u'x');  // more than the padding leaves room for
  EXPECT_EQ(object.sendPTAuthentication(0, "tok", u"anna", u"OFFICE", tooLong, key, text, result), trans::kFailed);
  // Three bytes do not form a public key, so here the key fails and not the value.
  EXPECT_EQ(object.sendPTAuthentication(0, "tok", u"anna", u"OFFICE", u"pw", Bytes{1, 2, 3}, text, result),
            trans::kFailed);
  EXPECT_EQ(object.sendPinCode("tok", "job-1", tooLong, u"OFFICE", u"1234", key, 0, answer, text), trans::kFailed);
  EXPECT_EQ(text, u"kept");
  EXPECT_EQ(result, 7);
  EXPECT_EQ(answer, 7);
  // All values must be encrypted before the request goes out, as even a failure at a later one,
  // the password, may not leave a request behind.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SignInRequests, AServerThatTakesTheBlocksButDoesNotAnswerFailsTheRequest) {
  auto received = std::make_shared<peer::ReceivedBlocks>();
  server.on(56, peer::receiveBlocksThenAnswer(3, std::nullopt, received));
  std::u16string text;
  uint16_t result = 7;
  EXPECT_EQ(object.sendPTAuthentication(0, "tok", u"anna", u"OFFICE", u"pw", key, text, result), trans::kFailed);
  EXPECT_EQ(result, 7);
  // All three blocks arrived, so the failure comes from the missing answer and not from the
  // sending.
  EXPECT_EQ(received->all().size(), 3u);
}

}  // namespace
