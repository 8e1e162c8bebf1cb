/*
 * Tests file and block transfer between a CTrans and a scripted peer on loopback, looking at the
 * bytes, the answers and the files left behind. A transfer is a dialogue: the sender announces
 * size and name, the receiver answers 1 to take the content or 0 to decline it, and after the
 * content it answers 1 for stored or 2 for failed. Because the two sides wait for each other, one
 * of them usually runs in a thread that is joined before its results are read. Many tests reuse
 * one connection, so a failed transfer has to leave the stream at a message boundary.
 */
#include <platform/paths.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "common/string_helpers.h"

#include "common/trans/trans.h"
#include "support/child_process.h"
#include "support/temp_machine_root.h"
#include "test_server/test_server.h"
#include "trans_fixture.h"

namespace {

namespace fs = std::filesystem;
using peer::Bytes;

// Multiplying by 7 alone would repeat every 256 bytes. The second term shifts the sequence, so
// byte 0 is 0 and byte 256 is 1793 modulo 256, which is 1. A lost or swapped stretch therefore
// shows up in a comparison.
Bytes pattern(size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return bytes;
}

Bytes readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives no bytes, just like an empty one, so tests that care about
  // the difference ask for the file's existence or size.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The folder as the system names it (a path on the machine's C: drive).
std::u16string windowsPathOf(const fs::path& path) { return platform::windowsPath(path); }

HANDLE openForReading(const fs::path& path) {
  // A missing file gives INVALID_HANDLE_VALUE, which one test passes on to sendFile on purpose.
  return CreateFileW(windowsPathOf(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

void writeFile(const fs::path& path, const Bytes& bytes) {
  // Opening truncates an existing file. The temporary stream is closed at the end of the
  // statement, so the content is on hand for the next step.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

class FileTransfer : public transtest::ConnectedPair {
 protected:
  void SetUp() override {
    ConnectedPair::SetUp();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    outside = testsupport::machineRootPath() / (std::string("transfer_") + info->name());
    // The inbox lies one level below outside, so a name such as ../x that escaped would land in a
    // folder the test can inspect. The test's name in the path keeps the tests apart.
    folder = outside / "inbox";
    fs::create_directories(folder);
  }

  // The peer sends a file while the client receives it.
  bool receive(std::u16string& name, const std::u16string& sentName, const Bytes& content,
               peer::FileOutcome* outcome = nullptr, bool* fresh = nullptr) {
    peer::FileOutcome result;
    // The peer waits for the client's answer before it sends the content, so both sides cannot run
    // in one thread.
    std::thread sender([&] { result = peer::sendFile(peer, sentName, content); });
    const bool ok = client->receiveFile(name, windowsPathOf(folder), fresh, log.callback());
    // The thread writes result, so it has to be joined before the outcome is copied.
    sender.join();
    if (outcome) *outcome = result;
    return ok;
  }

  fs::path outside, folder;
};

TEST_F(FileTransfer, AFileArrivesByteForByteAndASecondCopyIsNotSent) {
  const Bytes content = pattern(25000);
  std::u16string name;
  peer::FileOutcome outcome;
  bool fresh = false;
  ASSERT_TRUE(receive(name, u"pkg.cab", content, &outcome, &fresh)) << log.all();
  EXPECT_EQ(name, u"pkg.cab");
  EXPECT_TRUE(fresh);
  EXPECT_EQ(outcome.firstAnswer, uint8_t{1});
  EXPECT_EQ(outcome.finalAnswer, uint8_t{1});
  EXPECT_EQ(readFile(folder / "pkg.cab"), content);
  EXPECT_EQ(client->progress(), 25000u);

  // A name left from the first call would be taken as the caller's own choice of name.
  name.clear();
  ASSERT_TRUE(receive(name, u"pkg.cab", content, &outcome, &fresh));
  EXPECT_FALSE(fresh);
  // A file of the same name and size is already there, so the receiver answers 0. No content
  // follows, hence no final answer and a progress of 0, yet the call succeeds.
  EXPECT_EQ(outcome.firstAnswer, uint8_t{0});
  EXPECT_FALSE(outcome.finalAnswer);
  EXPECT_EQ(client->progress(), 0u);
}

TEST_F(FileTransfer, AFileOfAnotherSizeIsReplaced) {
  writeFile(folder / "pkg.cab", pattern(10));
  std::u16string name;
  bool fresh = true;
  ASSERT_TRUE(receive(name, u"pkg.cab", pattern(300), nullptr, &fresh));
  // The 10 bytes on disk do not match the announced 300, so the content is taken. The flag is
  // still false, because a file of that name existed before.
  EXPECT_FALSE(fresh);
  EXPECT_EQ(readFile(folder / "pkg.cab"), pattern(300));
  EXPECT_TRUE(log.has("CTrans::receiveFile file exists but is wrong size, will accept file transfer and overwrite"));
}

TEST_F(FileTransfer, TheStoredNameKeepsTheCallersStemWithTheSendersExtension) {
  struct Case {
    std::u16string caller, sent, stored;
  } cases[] = {
      {u"J1.velmora.h", u"x.velmora.x", u"J1.velmora.x"},
      {u"J2.velmora.h", u"x", u"J2.velmora.cab"},
      {u"J3.velmora.h", u"", u"J3.velmora.h"},
      {u"", u"pkg.cab", u"pkg.cab"},
      {u"J4", u"drv.inf", u"J4.inf"},
  };
  // Only the last extension is exchanged: J1.velmora.h with x.velmora.x gives J1.velmora.x. A sent
  // name without an extension gives .cab, an empty one leaves the caller's name alone, and without
  // a caller's name the sent one is used.
  for (const Case& c : cases) {
    std::u16string name = c.caller;
    EXPECT_TRUE(receive(name, c.sent, pattern(5))) << log.all();
    EXPECT_EQ(name, c.stored);
    EXPECT_TRUE(fs::exists(folder / fs::path(c.stored)));
  }
  std::u16string empty;
  // Receiving an empty file is allowed and creates it, although sendFile refuses to send one.
  EXPECT_TRUE(receive(empty, u"empty.bin", {}));
  EXPECT_EQ(fs::file_size(folder / "empty.bin"), 0u);
}

TEST_F(FileTransfer, ANameThatIsNotAPlainFileNameWritesNothingAndFailsInStep) {
  // With this folder present, sub/x names a place that could be written, and sub names something
  // that exists but is not a file.
  fs::create_directory(folder / "sub");
  struct Case {
    std::u16string caller, sent;
  } cases[] = {{u"", u"../x"}, {u"", u"..\\x"}, {u"", u"sub/x"}, {u"", u".."}, {u"", u"c:x"},
               {u"", u""},     {u"pkg", u"../evil.cab"}, {u"a/../../x", u"y.cab"}, {u"", u"sub"}};
  // Both sources of a name are tried: a bad sent name fails even when the caller supplied a good
  // one, and a caller's name with a path fails although the sent one is plain. The nine cases
  // share one connection, so unread content of one would spoil the next.
  for (const Case& c : cases) {
    std::u16string name = c.caller;
    peer::FileOutcome outcome;
    EXPECT_FALSE(receive(name, c.sent, pattern(25000), &outcome));
    // The content was read and the failure answered, so the stream is
    // still in step for what follows.
    EXPECT_EQ(outcome.firstAnswer, uint8_t{1});
    EXPECT_EQ(outcome.finalAnswer, uint8_t{2});
  }
  EXPECT_FALSE(fs::exists(outside / "x"));
  EXPECT_FALSE(fs::exists(outside / "evil.cab"));
  EXPECT_FALSE(fs::exists(folder / "sub" / "x"));
  EXPECT_TRUE(fs::is_directory(folder / "sub"));
  // Counting the entries also catches a file stored under an altered name, which the checks for
  // particular paths would miss.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 1u);  // only "sub"
}

TEST_F(FileTransfer, ATransferCutShortLeavesNoFile) {
  const Bytes content = pattern(25000);
  std::thread sender([&] {
    Bytes header;
    // The header is built by hand: four bytes of size, low byte first, then two bytes of name
    // length. The name part.cab with its NUL is 9 units, so 18 bytes, and the high length byte is
    // 0.
    peer::putLe32(header, 25000);
    const Bytes nameBytes = peer::utf16BigEndianWithNul(u"part.cab");
    header.push_back(static_cast<uint8_t>(nameBytes.size()));
    header.push_back(0);
    peer.write(header);
    peer.write(nameBytes);
    // Waits for the client's acceptance, since the content may only follow that answer.
    peer.readByte();
    peer.write(content.data(), 12000);
    // Ends the sending direction only. The client sees the data stop after 12000 of 25000 bytes,
    // while its failure answer can still be read below.
    peer.shutdownWrite();
  });
  std::u16string name;
  EXPECT_FALSE(client->receiveFile(name, windowsPathOf(folder), nullptr, log.callback()));
  sender.join();
  EXPECT_TRUE(log.has("CTrans::receiveFile iGetData failed"));
  EXPECT_FALSE(fs::exists(folder / "part.cab"));
  EXPECT_EQ(peer.readByte(), uint8_t{2});
}

// Run in a child process whose files cannot grow past 1000 bytes.
TEST_CHILD_ROLE(receive_onto_a_full_disk) {
  // The child is a process of its own, so it has to set the short timeouts itself.
  trans::setDefaultTimeouts(transtest::shortTimeouts());
  peer::limitFileSizeOfThisProcess(1000);
  const fs::path folder = testsupport::machineRootPath() / "full_disk";
  fs::create_directories(folder);
  peer::Listener listener;
  trans::CTrans client("127.0.0.1", listener.port());
  // Each failure returns a different number, so the exit code tells the parent which step went
  // wrong. Only 0 passes.
  if (!client.openConnection(1)) return 10;
  peer::Connection p = listener.accept();
  peer::FileOutcome outcome;
  std::thread sender([&] { outcome = peer::sendFile(p, u"big.cab", pattern(25000)); });
  transtest::LogRecorder log;
  std::u16string name;
  const bool ok = client.receiveFile(name, windowsPathOf(folder), nullptr, log.callback());
  sender.join();
  if (ok) return 11;
  if (outcome.finalAnswer != uint8_t{2}) return 12;  // answered, and in step
  if (!log.has("CTrans::receiveFile file fwrite failed (" + wideToUtf8(windowsPathOf(folder) + u"/big.cab") + ")"))
    return 13;
  // The part that was written before the limit must have been removed again.
  if (fs::exists(folder / "big.cab")) return 14;
  return 0;
}

TEST_F(FileTransfer, AFailedWriteIsAnsweredTwoAndLeavesNoFile) {
  EXPECT_EQ(testsupport::runChild("receive_onto_a_full_disk"), 0);
}

TEST_F(FileTransfer, SendFileNamesTheFileAndSendsItsContent) {
  const Bytes content = pattern(25000);
  writeFile(folder / "job", content);
  std::optional<peer::ReceivedFile> got;
  Bytes nameField;
  std::thread receiver([&] {
    // The header by hand: size, name length, then the name.
    auto header = peer.read(6);
    ASSERT_TRUE(header);
    EXPECT_EQ(peer::le32(header->data()), 25000u);
    // Byte 4 is the low byte of the name length. It is enough here because a.cab with its NUL
    // takes 12 bytes.
    nameField = peer.read((*header)[4]).value_or(Bytes{});
    const uint8_t one = 1;
    peer.write(&one, 1);
    got = peer::ReceivedFile{25000, u"", *peer.read(25000)};
    // The second 1 confirms that the file was stored. The first one only invited the content, and
    // sendFile needs both to return true.
    peer.write(&one, 1);
  });
  EXPECT_TRUE(client->sendFile(openForReading(folder / "job"), u"a.cab", log.callback()));
  receiver.join();
  // Names travel as UTF-16 with the high byte first and a closing NUL, so the letter a is 0x00,
  // 0x61.
  EXPECT_EQ(nameField, (Bytes{0x00, 0x61, 0x00, 0x2E, 0x00, 0x63, 0x00, 0x61, 0x00, 0x62, 0x00, 0x00}));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->content, content);
  EXPECT_EQ(client->progress(), 25000u);
}

TEST_F(FileTransfer, SendFileOutcomesFollowTheReceiversAnswers) {
  writeFile(folder / "job", pattern(3000));
  writeFile(folder / "empty", {});
  struct Case {
    const char* name;
    uint8_t first, final;
    bool expected;
  } cases[] = {{"already there", 0, 1, true}, {"stored", 1, 1, true}, {"failed", 1, 2, false}};
  // A first answer of 0 counts as success, because the receiver already has the file. After a 1
  // the final answer decides: 1 gives true and 2 gives false, although the content was delivered
  // in both cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trans::CTrans t("127.0.0.1", listener.port());
    ASSERT_TRUE(t.openConnection(1));
    peer::Connection p = listener.accept();
    std::optional<peer::ReceivedFile> got;
    std::thread receiver([&] { got = peer::receiveFile(p, c.first, c.final); });
    EXPECT_EQ(t.sendFile(openForReading(folder / "job"), u"job.cab", log.callback()), c.expected);
    receiver.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->name, u"job.cab");
    EXPECT_EQ(got->content.size(), c.first == 1 ? 3000u : 0u);
    t.closeConnection();
    // Nothing may follow the dialogue, not even after a declined file. A stray byte would be read
    // as the start of the next message.
    EXPECT_TRUE(p.readUntilClose().empty());
  }
  EXPECT_TRUE(log.has("CTrans::sendFile Client will not accept the file"));

  // A file of zero bytes, or none at all, is refused before anything is sent.
  EXPECT_FALSE(client->sendFile(openForReading(folder / "empty"), u"e.cab", log.callback()));
  EXPECT_TRUE(log.has("CTrans::sendFile file size is 0"));
  EXPECT_FALSE(client->sendFile(openForReading(folder / "missing"), u"m.cab", log.callback()));
  EXPECT_TRUE(log.has("CTrans::sendFile no file handle supplied"));
  client->closeConnection();
  EXPECT_TRUE(peer.readUntilClose().empty());
}

TEST_F(FileTransfer, ABlockIsAcknowledgedWithTheLowByteOfItsLength) {
  // The length is 74565, whose low byte is 0x45. It needs more than two bytes, so an
  // acknowledgement built from another byte would differ.
  const Bytes block = pattern(0x12345);
  peer::BlockOutcome outcome;
  std::thread sender([&] { outcome = peer::sendBlock(peer, block); });
  std::vector<uint8_t> got;
  EXPECT_TRUE(client->receiveBlock(got));
  sender.join();
  EXPECT_EQ(outcome.acknowledgement, uint8_t{0x45});
  EXPECT_EQ(outcome.finalAnswer, uint8_t{1});
  EXPECT_EQ(got, block);
}

TEST_F(FileTransfer, AHalfBlockIsAnsweredTwoAndGivesNoBlock) {
  const Bytes block = pattern(30000);
  peer::BlockOutcome outcome;
  std::thread sender([&] { outcome = peer::sendBlock(peer, block, 15000); });
  std::vector<uint8_t> got{1, 2, 3};
  EXPECT_FALSE(client->receiveBlock(got));
  sender.join();
  EXPECT_EQ(outcome.finalAnswer, uint8_t{2});
  // The output keeps what the caller had in it, so a failed block cannot be mistaken for a short
  // one.
  EXPECT_EQ(got, (Bytes{1, 2, 3}));
}

TEST_F(FileTransfer, AnAnnouncedHugeBlockDoesNotReserveItsLength) {
  // 4 GiB - 1 announced, 10 bytes sent: the receiver fails on the missing
  // data, not on an allocation of the announced size.
  std::thread sender([&] {
    peer.write(Bytes{0xFF, 0xFF, 0xFF, 0xFF});
    // The length is acknowledged before any data is sent, so the peer reads that byte first. The 2
    // at the end is a separate answer.
    peer.readByte();
    peer.write(pattern(10));
    peer.shutdownWrite();
  });
  std::vector<uint8_t> got;
  EXPECT_FALSE(client->receiveBlock(got));
  sender.join();
  EXPECT_EQ(peer.readByte(), uint8_t{2});
}

TEST_F(FileTransfer, SendBlockIsTrueOnlyWhenTheReceiverConfirms) {
  const Bytes block = pattern(25000);
  std::optional<Bytes> got;
  std::thread receiver([&] { got = peer::receiveBlock(peer, 1); });
  EXPECT_TRUE(client->sendBlock(block.data(), static_cast<uint32_t>(block.size())));
  receiver.join();
  EXPECT_EQ(got, block);

  std::thread refusing([&] { got = peer::receiveBlock(peer, 2); });
  // Delivery alone is not enough: the receiver gets the 100 bytes but answers 2, and the call
  // returns false.
  EXPECT_FALSE(client->sendBlock(block.data(), 100));
  refusing.join();

  EXPECT_FALSE(client->sendBlock(block.data(), 0));
  client->closeConnection();
  EXPECT_TRUE(peer.readUntilClose().empty());  // length 0 sent nothing
}

TEST_F(FileTransfer, DrainReadsUntilThePeerStops) {
  const Bytes bytes = pattern(45000);
  ASSERT_TRUE(peer.write(bytes));
  // drain() reads until the stream ends, so the peer has to finish its sending direction first.
  peer.shutdownWrite();
  client->drain();
  uint8_t b;
  EXPECT_EQ(client->iGetData(&b, 1), 0);  // nothing left
}

}  // namespace
