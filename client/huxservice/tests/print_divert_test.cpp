// Diverting a held hand-over job file into the divert folder, on the test's
// machine root, and command 54 answered with command 55 over real
// connections.
#include <gtest/gtest.h>

#include <future>

#include "client/huxservice/print_divert.h"
#include "common/trans/records.h"
#include "common/trans/tests/listening_fixture.h"
#include "print_file_support.h"
#include "test_server/server_side.h"

namespace {

using client::divertPrintJob;
using client::PrintDivertFolders;
using printtest::exists;
using printtest::readFile;

const std::u16string kRoot = u"C:\\divertcase";
const std::u16string kSpool = kRoot + u"\\spool";
const std::u16string kDivert = kRoot + u"\\divert";
const std::u16string kOut = kDivert + u"\\out";
const std::u16string kTemp = kRoot + u"\\temp\\";  // the service's form, with its backslash
// Long enough and patterned, so that a lost, repeated or misplaced piece shows in a comparison.
const std::string kJobBytes = printtest::patternBytes(20000, 3);
// Has a zero byte inside and 0xff at the end: handled as zero-ended text, it would stop after
// "BL".
const std::vector<uint8_t> kBlock = {'B', 'L', 0, 'K', 0xff};
// The same bytes as a string, to compare with what readFile returns and to join with the job's
// bytes.
const std::string blockText(kBlock.begin(), kBlock.end());

// Sets up a spool folder with one held job, "J-1", and the divert and temporary folders. The tests
// call divertPrintJob directly and compare its answer and the files it leaves.
class PrintDivertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Parents come before the folders inside them.
    for (const auto& folder : {kRoot, kSpool, kDivert, kOut, kTemp}) printtest::makeFolder(folder);
    // A job's file is found by its id with ".velmora.h" added.
    printtest::writeFile(kSpool + u"\\J-1.velmora.h", kJobBytes);
    // Files left by an earlier case of a table.
    for (const auto& name : {u"target.prn", u"block.bin"}) DeleteFileW(printtest::wide(kOut + u"\\" + name));
  }

  // The defaults make a command that succeeds in mode 1 or 2, so each test changes just the part
  // it is about. The length is kept equal to the block's real size.
  static trans::PrintDivert divert(uint16_t mode, std::string jobId = "J-1", std::u16string folder = u"out",
                                   std::u16string target = u"target.prn", std::u16string block = u"block.bin") {
    trans::PrintDivert d;
    d.jobId = std::move(jobId);
    d.mode = mode;
    d.folderName = std::move(folder);
    d.targetFileName = std::move(target);
    d.blockFileName = std::move(block);
    d.block = kBlock;
    d.blockLength = static_cast<uint32_t>(kBlock.size());
    return d;
  }

  const PrintDivertFolders folders{kSpool, kDivert, kTemp};
};

TEST_F(PrintDivertTest, TwoFilesAreTheJobsCopyAndTheBlock) {
  EXPECT_EQ(divertPrintJob(divert(1), folders), client::kDivertDone);
  EXPECT_EQ(readFile(kOut + u"\\target.prn"), kJobBytes);
  EXPECT_EQ(readFile(kOut + u"\\block.bin"), blockText);
  EXPECT_EQ(readFile(kSpool + u"\\J-1.velmora.h"), kJobBytes);  // the job file stays

  // A target that exists is kept; the block file is replaced.
  printtest::writeFile(kOut + u"\\target.prn", "earlier");
  printtest::writeFile(kOut + u"\\block.bin", "earlier");
  // A failed copy of the job does not hold back the block file, so this answer can come with one
  // of the two files written.
  EXPECT_EQ(divertPrintJob(divert(1), folders), client::kDivertCopyFailed);
  EXPECT_EQ(readFile(kOut + u"\\target.prn"), "earlier");
  EXPECT_EQ(readFile(kOut + u"\\block.bin"), blockText);
}

// Mode 2 builds the joined file as "J-1.temp" in the temporary folder and then copies it to the
// target. The block file name goes unused.
TEST_F(PrintDivertTest, OneFileIsTheBlockFollowedByTheJob) {
  EXPECT_EQ(divertPrintJob(divert(2), folders), client::kDivertDone);
  EXPECT_EQ(readFile(kOut + u"\\target.prn"), blockText + kJobBytes);
  EXPECT_FALSE(exists(kTemp + u"J-1.temp"));
  EXPECT_FALSE(exists(kOut + u"\\block.bin"));

  // Again onto the existing target: kept, and no temporary file is left.
  EXPECT_EQ(divertPrintJob(divert(2), folders), client::kDivertCopyFailed);
  EXPECT_EQ(readFile(kOut + u"\\target.prn"), blockText + kJobBytes);
  EXPECT_FALSE(exists(kTemp + u"J-1.temp"));
}

// The answer tells how far a divert got. For a missing folder, mode 1 cannot create its file
// there, while mode 2 has built its temporary file elsewhere and fails at the copy. An empty
// divert folder switches the feature off.
TEST_F(PrintDivertTest, EachFailureHasItsAnswerAndTouchesNothing) {
  struct Case {
    const char* name;
    trans::PrintDivert divert;
    PrintDivertFolders folders;
    uint16_t answer;
  } cases[] = {
      {"diverting off", divert(1), {kSpool, u"", kTemp}, client::kDivertOff},
      {"unknown mode", divert(7), folders, client::kDivertNothingDone},
      {"mode 2 without its job file", divert(2, "J-2"), folders, client::kDivertJobFileMissing},
      {"mode 1 into a missing folder", divert(1, "J-1", u"nowhere"), folders, client::kDivertCannotCreate},
      {"mode 2 into a missing folder", divert(2, "J-1", u"nowhere"), folders, client::kDivertCopyFailed},
      {"no temporary folder", divert(2), {kSpool, kDivert, kRoot + u"\\gone"}, client::kDivertCannotCreate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(divertPrintJob(c.divert, c.folders), c.answer);
    // The cases share one set of folders, so a file left by one would also fail the ones after it.
    EXPECT_FALSE(exists(kOut + u"\\target.prn"));
    EXPECT_FALSE(exists(kOut + u"\\block.bin"));
    EXPECT_FALSE(exists(kTemp + u"J-1.temp"));
    EXPECT_FALSE(exists(kTemp + u"J-2.temp"));
  }
}

TEST_F(PrintDivertTest, NamesThatLeaveTheirFolderAndJobIdsThatAreNotPlainAreRefused) {
  // Where each refused name would have led: nothing may appear there.
  printtest::makeFolder(kRoot + u"\\outside");
  // The refused names lead here: from the divert folder "..\outside" with the file "x", or from
  // its "out" folder "..\..\outside\x".
  const std::u16string outside = kRoot + u"\\outside\\x";
  // This is where the job id "..\outside" would lead from the spool folder. With a real file
  // there, a refusal cannot be mistaken for a job file that is missing.
  printtest::writeFile(kSpool + u"\\..\\outside.velmora.h", kJobBytes);
  const std::u16string climbs = u"..\\outside";
  // The names cover both kinds of slash, drive, root and share paths, and a stream name. Windows
  // drops trailing dots and spaces from a path part, so parts such as "..." and ".. " are tried as
  // well. The name with a zero inside is given its length, 12, as it would otherwise end at the
  // zero and become the plain "target.prn".
  struct Case {
    trans::PrintDivert divert;
  } cases[] = {
      {divert(1, "J-1", climbs, u"x")},
      {divert(2, "J-1", climbs, u"x")},
      {divert(1, "J-1", u"out\\..\\..\\outside", u"x")},
      {divert(1, "J-1", u"out", u"..\\..\\outside\\x")},
      {divert(1, "J-1", u"out", u"target.prn", u"..\\..\\outside\\x")},
      {divert(2, "J-1", u"out", u"../../outside/x")},
      {divert(2, "J-1", u"out", u"...\\x")},
      {divert(2, "J-1", u"out", u".. \\x")},
      {divert(1, "J-1", u"C:\\divertcase\\outside", u"x")},
      {divert(1, "J-1", u"C:divertcase", u"x")},
      {divert(1, "J-1", u"\\divertcase\\outside", u"x")},
      {divert(1, "J-1", u"\\\\server\\share", u"x")},
      {divert(2, "J-1", u"out", u"target.prn:stream")},
      {divert(2, "J-1", u"out", std::u16string(u"target.prn\0x", 12))},
      {divert(2, "..\\outside")},
      {divert(2, "../outside")},
      {divert(2, "..")},
      {divert(2, "")},
      {divert(1, "a:b")},
  };
  for (const Case& c : cases) {
    // PrintToString quotes the names and makes a zero byte visible, so the failing case can be
    // recognised.
    SCOPED_TRACE(testing::PrintToString(c.divert.jobId) + " " +
                 testing::PrintToString(std::string(c.divert.folderName.begin(), c.divert.folderName.end())) + " " +
                 testing::PrintToString(std::string(c.divert.targetFileName.begin(), c.divert.targetFileName.end())));
    // Bad job ids get this answer too, not the one for a missing job file that "J-2" gets above,
    // so the id is checked before a file is looked for.
    EXPECT_EQ(divertPrintJob(c.divert, folders), client::kDivertCannotCreate);
    EXPECT_FALSE(exists(outside));
    EXPECT_FALSE(exists(kOut + u"\\target.prn"));
    EXPECT_FALSE(exists(kOut + u"\\block.bin"));
    // The temporary file is named after the job id, so "..\outside" would have put it beside the
    // temporary folder.
    EXPECT_FALSE(exists(kTemp + u"..\\outside.temp"));
  }
  // A folder below the divert folder is a relative part like any other.
  printtest::makeFolder(kOut + u"\\deeper");
  // The counterpart to the refusals: a backslash in the folder name is allowed as long as the path
  // stays below the divert folder.
  EXPECT_EQ(divertPrintJob(divert(2, "J-1", u"out\\deeper"), folders), client::kDivertDone);
  EXPECT_EQ(readFile(kOut + u"\\deeper\\target.prn"), blockText + kJobBytes);
}

// Two connections are involved: the server sends the command to the client's listener, and the
// client then connects to the server to report the result. This test does not use the fixture, so
// it makes the folders and the job file itself.
TEST(StorePrintDivertCommand, Command54IsDivertedAndAnsweredWithCommand55) {
  peer::TestServer server;
  const uint16_t port = peer::listenablePort();
  CHUXListener listener("127.0.0.1", port, "Velmora Client 9.9");
  for (const auto& folder : {kRoot, kSpool, kDivert, kOut, kTemp}) printtest::makeFolder(folder);
  printtest::writeFile(kSpool + u"\\J-9.velmora.h", kJobBytes);
  const peer::Bytes block(kBlock.begin(), kBlock.end());
  // The fields are in the order they are sent. The address and port name the server that gets the
  // answer, and the block's length stands last, just before the block. Mode 2 writes no block
  // file, hence "unused.bin".
  const peer::Fields fields = peer::Fields()
                                  .str("J-9")
                                  .u16(2)
                                  .wstr(u"out")
                                  .wstr(u"command.prn")
                                  .wstr(u"unused.bin")
                                  .str("127.0.0.1")
                                  .u16(server.port())
                                  .i32(static_cast<int32_t>(block.size()));

  // Accepting blocks until someone connects, so it runs on its own thread while this one makes the
  // connection.
  auto accepted = std::async(std::launch::async, [&] { return listener.getConnectionWithHeader(false, "x"); });
  peer::Connection serverEnd = transtest::connectWhenListening(port);
  // Sending waits for the final answer, which comes once storePrintDivert handles the command
  // below. On this thread, the two would wait for each other for ever.
  auto sent = std::async(std::launch::async, [&] { return peer::sendPrintDivert(serverEnd, 1, fields, block); });
  auto command = accepted.get();
  ASSERT_TRUE(command);
  ASSERT_EQ(command->getCommand(), 54);
  // The command number has been read by now; this call takes the fields and the block from the
  // same connection.
  client::storePrintDivert(*command, kSpool, kDivert, kTemp);
  // This byte on the first connection ends the transfer. How the divert itself went is told by
  // command 55.
  EXPECT_EQ(sent.get().finalAnswer, uint8_t{1});

  const peer::Request answer = server.request(0);
  EXPECT_EQ(answer.command, 55);
  // An ASSERT, because the next line uses the pointer.
  ASSERT_NE(answer.data(), nullptr);
  // The answer carries the job id and the 16-bit result, so the server can match it to its
  // command.
  EXPECT_EQ(answer.data()->payload, peer::Fields().str("J-9").u16(client::kDivertDone).payload());
  EXPECT_EQ(readFile(kOut + u"\\command.prn"), blockText + kJobBytes);
}

}  // namespace
