/*
 * Drives the transport mostly over loopback sockets and checks both what its calls return and
 * which bytes reach the other end. The ConnectTest cases build their own transports, while the
 * BatchTest cases start with a client already connected to a raw peer, which can send malformed
 * batches or stay silent. Outgoing messages are queued with addMessage and leave together in
 * sendMessages; getMessages takes in one batch and queues its messages, which getMessageIX then
 * removes by type. Both fixtures shorten the default waits before a test body runs.
 */
#include <thread>

#include "common/trans/trans.h"
#include "test_server/test_server.h"
#include "trans_fixture.h"

namespace {

using peer::Bytes;
using peer::Fields;
using transtest::ConnectedPair;
using transtest::LogRecorder;
using transtest::ShortWaits;

using BatchTest = ConnectedPair;
using ConnectTest = ShortWaits;

TEST_F(ConnectTest, ARequestBatchCrossesByteForByteAndItsAnswerIsQueued) {
  peer::TestServer server;
  server.on(59, peer::Script{.answers = {{Fields().u8(0).message()}}});
  trans::CTrans t("127.0.0.1", server.port());
  t.addMessage(trans::createCommandHeader(59, 1));
  t.addMessage(trans::makeStringReply("AB"));
  ASSERT_TRUE(t.openConnection(0));
  ASSERT_TRUE(t.sendMessages());
  EXPECT_EQ(t.lastChecksum(), 212u);
  EXPECT_EQ(t.queuedMessages(), 0u);
  ASSERT_TRUE(t.getMessages());
  auto answer = t.getMessageIX(trans::kDataMessage);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->readByte(), 0);
  t.closeConnection();

  const peer::Request r = server.request(0);
  // Nine batch header bytes come first: the count 2, then the data length 0x12 = 18 and the
  // checksum 0xD4 = 212, both little-endian. The checksum is the sum of the data bytes: 9 + 1 + 59
  // = 69 for the command header plus 1 + 9 + 2 + 65 + 66 = 143 for the text.
  const Bytes expected{0x02, 0x12, 0x00, 0x00, 0x00, 0xD4, 0x00, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00,
                       0x00, 0x01, 0x00, 0x3B, 0x00, 0x01, 0x09, 0x00, 0x00, 0x00, 0x02, 0x00, 0x41, 0x42};
  EXPECT_EQ(r.wire, expected);
  EXPECT_EQ(r.command, 59);
  EXPECT_EQ(r.version, 1);
}

TEST_F(ConnectTest, FailedConnectsAreLoggedAndReportFalse) {
  peer::SilentPort silent;
  struct Case {
    std::string address;
    uint16_t port;
    std::string expectedLog;  // exact text, or a prefix ending in "*"
    int expectedCode;         // -1: any
  } cases[] = {
      {"127.0.0.1", peer::closedPort(), "CTrans::iSocketConnect *", WSAECONNREFUSED},
      {"127.0.0.1", silent.port(), "CTrans::iSocketConnect select timeout (127.0.0.1)", -1},
      {"0.0.0.0", 80, "CTrans::iSocketConnect  failed (0.0.0.0)", 0},
  };
  for (const Case& c : cases) {
    LogRecorder log;
    trans::CTrans t(c.address, c.port);
    EXPECT_FALSE(t.openConnection(0, log.callback())) << c.address << ":" << c.port;
    EXPECT_FALSE(t.isConnected());
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << log.all();
    if (c.expectedLog.back() == '*') {
      // With start position 0, rfind can match at the very beginning alone, which makes this a
      // prefix test.
      EXPECT_EQ(lines[0].text.rfind(c.expectedLog.substr(0, c.expectedLog.size() - 1), 0), 0u) << lines[0].text;
    } else {
      EXPECT_EQ(lines[0].text, c.expectedLog);
    }
    if (c.expectedCode >= 0) {
      EXPECT_EQ(lines[0].code, c.expectedCode);
    }
    EXPECT_EQ(lines[0].level, trans::LogLevel::Warning);
  }
}

// The inner catch compares the text and rethrows so that EXPECT_THROW can still check the type;
// without the rethrow it would report that nothing was thrown.
TEST_F(ConnectTest, MisuseThrowsTheProtocolTexts) {
  trans::CTrans t;
  char b;
  EXPECT_THROW(
      {
        try {
          t.iGetData(&b, 1);
        } catch (const trans::ProtocolError& e) {
          EXPECT_STREQ(e.what(), "iGetData(): Socket operation on invalid socket");
          throw;
        }
      },
      trans::ProtocolError);
  auto unfinished = std::make_unique<trans::CTransMessage>();
  // init without a later rewind leaves the message open for writing, and the queue refuses it in
  // that state.
  unfinished->init();
  EXPECT_THROW(
      {
        try {
          t.addMessage(std::move(unfinished));
        } catch (const trans::ProtocolError& e) {
          EXPECT_STREQ(e.what(), "Attempting to store a non rewinded message");
          throw;
        }
      },
      trans::ProtocolError);
  // On an unconnected transport the batch calls report false instead of throwing as iGetData does,
  // and closing counts as success.
  EXPECT_FALSE(t.getMessages());
  EXPECT_FALSE(t.sendMessages());
  EXPECT_EQ(t.getPeerAddress(), "");
  EXPECT_TRUE(t.closeConnection());
}

TEST_F(BatchTest, ReceivedBatchesAreCheckedBeforeTheyAreQueued) {
  const auto one = Fields().u8(1).message();
  Bytes wrongChecksum = peer::batchWithWrongChecksum({one});
  Bytes tooLong{0x01, 0x01, 0xF4, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};  // L = 128001
  Bytes countTwoOneMessage = peer::encodeBatch({one});
  // The checksum covers the data and not the count, so this batch passes that check and fails when
  // a second message is looked for behind the last byte.
  countTwoOneMessage[0] = 2;
  struct Case {
    const char* name;
    Bytes wire;
    bool received;
    std::string reply;  // what the peer gets back
  } cases[] = {
      {"empty batch", peer::encodeBatch({}), true, ""},
      {"checksum off by one", wrongChecksum, false, ""},
      {"data length 128001", tooLong, false, std::string("HUX - Unknown Command\0", 22)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transtest::LogRecorder log;
    trans::CTrans t("127.0.0.1", listener.port());
    ASSERT_TRUE(t.openConnection(1));
    // The fixture's own client was accepted during set-up, so the next accept on the shared
    // listener returns this round's connection.
    peer::Connection p = listener.accept();
    ASSERT_TRUE(p.write(c.wire));
    // A valid batch behind it shows whether the first one's data was left
    // unread.
    ASSERT_TRUE(p.writeBatch({Fields().u8(9).message()}));
    EXPECT_EQ(t.getMessages(log.callback(), "test"), c.received) << log.all();
    EXPECT_EQ(t.queuedMessages(), 0u);
    // The oversized header announces data that does not follow. Its nine bytes are consumed, the
    // peer gets the reply, and the next read has to start exactly at the valid batch.
    if (!c.reply.empty()) {
      EXPECT_TRUE(log.has("test CTrans::getMessages raw_total_data_len > HUX_MAX_MESSAGE_SIZE")) << log.all();
      ASSERT_TRUE(t.getMessages());
      EXPECT_EQ(t.getMessageIX(1)->readByte(), 9);
    }
    // Close before reading back: readUntilClose needs the end of the stream to know that it has
    // the whole reply.
    t.closeConnection();
    const Bytes back = p.readUntilClose();
    EXPECT_EQ(std::string(back.begin(), back.end()), c.reply);
  }

  ASSERT_TRUE(peer.write(countTwoOneMessage));
  try {
    client->getMessages();
    ADD_FAILURE() << "no throw";
  } catch (const trans::ProtocolError& e) {
    EXPECT_STREQ(e.what(), "Reading out of scope");
  }
  EXPECT_EQ(client->queuedMessages(), 1u);  // the message before the fault stays
}

// The argument is a message type, not a position, so 2 finds nothing while messages are still
// queued. A hit leaves the queue, which is why repeating the call with 1 yields the second data
// message.
TEST_F(BatchTest, GetMessageIXTakesTheFirstMessageOfItsType) {
  ASSERT_TRUE(peer.writeBatch({peer::commandHeader(3, 1), Fields().u8(1).message(), Fields().u8(2).message()}));
  ASSERT_TRUE(client->getMessages());
  EXPECT_EQ(client->getMessageIX(1)->readByte(), 1);
  EXPECT_EQ(client->getMessageIX(2), nullptr);
  EXPECT_EQ(client->getMessageIX(1)->readByte(), 2);
  EXPECT_EQ(client->queuedMessages(), 1u);
  // A header's payload holds the version before the command, so the first short is the version 1
  // and not the command 3.
  EXPECT_EQ(client->getMessageIX(0)->readShort(), 1);
}

TEST_F(BatchTest, SendingKeepsEveryBatchWithinWhatAReceiverAccepts) {
  // 255 is the largest count that the batch's single count byte can hold.
  for (int i = 0; i < 255; ++i) client->addMessage(trans::makeByteReply(static_cast<uint8_t>(i)));
  ASSERT_TRUE(client->sendMessages(log.callback()));
  auto batch = peer.readBatch();
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->size(), 255u);
  EXPECT_EQ((*batch)[254].payload, Bytes{254});

  for (int i = 0; i < 256; ++i) client->addMessage(trans::makeByteReply(0));
  EXPECT_FALSE(client->sendMessages(log.callback()));
  EXPECT_TRUE(log.has("CTrans::sendMessages more than 255 messages in one batch"));
  // Each text takes 5 header bytes, 2 count bytes and 64000 characters, so the two make 128014
  // bytes. A refused batch is dropped, not kept for a retry, as the empty queue below shows.
  client->addMessage(trans::makeStringReply(std::string(64000, 'x')));
  client->addMessage(trans::makeStringReply(std::string(64000, 'y')));
  EXPECT_FALSE(client->sendMessages(log.callback()));
  EXPECT_TRUE(log.has("CTrans::sendMessages batch data larger than HUX_MAX_MESSAGE_SIZE"));
  EXPECT_EQ(client->queuedMessages(), 0u);

  // Nothing of the refused batches reached the wire.
  client->addMessage(trans::makeByteReply(7));
  ASSERT_TRUE(client->sendMessages());
  batch = peer.readBatch();
  ASSERT_TRUE(batch);
  EXPECT_EQ((*batch)[0].payload, Bytes{7});

  // A text cut to fit its field goes out cut, and says so.
  client->addMessage(trans::makeStringReply(std::string(70000, 'c')));
  // Cutting does not fail the send: the result stays true, and the log line is what tells the
  // caller.
  ASSERT_TRUE(client->sendMessages(log.callback()));
  EXPECT_TRUE(log.has("CTrans::sendMessages a string field was cut to fit its 16-bit length"));
  batch = peer.readBatch();
  ASSERT_TRUE(batch);
  EXPECT_EQ(peer::FieldReader((*batch)[0]).str(), std::string(65535, 'c'));
}

TEST_F(BatchTest, ASendToAResetPeerFailsWithoutASignal) {
  client->addMessage(trans::makeByteReply(1));
  ASSERT_TRUE(client->sendMessages());
  peer.close();  // with the batch unread: the connection is reset
  bool sent = true;
  // The first sends may still succeed because the system can accept data before the reset is
  // noticed, hence up to 50 attempts. A failure must come back as false with a log line.
  for (int i = 0; i < 50 && sent; ++i) {
    client->addMessage(trans::makeStringReply(std::string(60000, 'z')));
    sent = client->sendMessages(log.callback());
  }
  EXPECT_FALSE(sent);
  EXPECT_NE(log.all().find("CTrans::sendMessages send message"), std::string::npos) << log.all();
}

TEST_F(BatchTest, ASilentPeerTimesOutAndHearsTheUnknownCommandReply) {
  client->setUnknownCommandReply("Velmora Client 9.9");
  EXPECT_FALSE(client->getMessages(log.callback(), "pre"));
  EXPECT_TRUE(log.has("pre CTrans::getMessages get message count failed")) << log.all();
  // The reply is sent with its terminating NUL: 18 characters and one more byte make 19.
  auto reply = peer.read(19);
  ASSERT_TRUE(reply);
  EXPECT_EQ(std::string(reply->begin(), reply->end()), std::string("Velmora Client 9.9\0", 19));

  auto waits = client->timeouts();
  // The fixture's receive wait is five seconds; 50 ms lets the expiry below come quickly. A
  // time-out gives -2 with a count of 0, unlike a close by the peer, which gives the bytes read so
  // far.
  waits.receive = std::chrono::milliseconds(50);
  client->setTimeouts(waits);
  uint8_t b[4];
  size_t got = 99;
  EXPECT_EQ(client->iGetData(b, 4, -1, &got), -2);
  EXPECT_EQ(got, 0u);
  ASSERT_TRUE(peer.write(Bytes{1, 2}));
  peer.shutdownWrite();
  EXPECT_EQ(client->iGetData(b, 4, -1, &got), 2);  // the peer closed: the count so far
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(client->iGetAll(b, 4), -1);
}

TEST_F(BatchTest, SlowStepsAreLoggedWithTheirDuration) {
  auto waits = client->timeouts();
  waits.slowStep = std::chrono::milliseconds(30);
  client->setTimeouts(waits);
  // The delay of 60 ms lies above the 30 ms that count as slow and below the 150 ms allowed for a
  // batch field, so the call succeeds but is logged.
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    peer.writeBatch({});
  });
  // This must not become an ASSERT: returning before join would destroy a joinable thread, which
  // terminates the program.
  EXPECT_TRUE(client->getMessages(log.callback(), "pfx"));
  late.join();
  // The duration is worded in whole seconds, so about 60 ms appear as 0.
  EXPECT_TRUE(log.has("pfx CTrans::getMessages get message count lasted 0 seconds")) << log.all();
}

}  // namespace

namespace {

TEST_F(ConnectTest, ATransportWithALocalAddressConnectsFromIt) {
  trans::CTrans listening;
  ASSERT_EQ(listening.listen("127.0.0.1", 0, ""), trans::kListening);
  trans::CTrans bound("127.0.0.2");
  bound.setServerAddress("127.0.0.1");
  bound.setPort(listening.localPort());
  ASSERT_TRUE(bound.openConnection(1));
  trans::CTrans accepted(listening.acceptConnection());
  EXPECT_EQ(accepted.getPeerAddress(), "127.0.0.2");
  EXPECT_EQ(bound.getPeerAddress(), "127.0.0.1");
}

}  // namespace
