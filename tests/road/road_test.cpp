// The whole road of a print job on one fresh machine: a user in a session
// prints to a product queue; velmoraport in the spooler captures the job and
// hands it to the service; the service registers it with the test server and
// holds it; the server releases it and its bytes arrive at the printer.
#include <gtest/gtest.h>
#include <platform/identity.h>
#include <platform/paths.h>
#include <platform/sessions.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>

#include "common/product.h"
#include "common/string_helpers.h"
#include "common/tray_messages.h"
#include "road_machine.h"
#include "support/child_process.h"
#include "support/fake_pipe_server.h"

namespace road {
namespace {

constexpr uint32_t kUserSession = 2;
constexpr uint64_t kUserLogonId = 0x5151;
constexpr char kThinClientAddress[] = "10.1.2.3";

uint32_t daemonUid() { return getpwnam("daemon")->pw_uid; }

std::string document(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 13 + i / 509) & 0xff);
  return data;
}

std::string readHeldFile(const std::string& serverJobUuid) {
  std::ifstream in(*platform::hostPath(RoadMachine::heldFile(serverJobUuid)), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The session's tray client: its pipe belongs to the session's user, and it
// gives the session's thin-client address.
TEST_CHILD_ROLE(trayClientOfTheUser) {
  testsupport::FakePipeServer tray(trayPipeName(kUserSession), [](const testsupport::Bytes&) {
    return encodeTrayReplyText(utf8ToWide(kThinClientAddress));
  });
  if (setgid(65534) != 0 || setuid(daemonUid()) != 0) return 100;
  pause();
  return 0;
}

// An application of the session's user prints the document named in the
// arguments (its name and size).
TEST_CHILD_ROLE(printAsTheUser) {
  platform::ScopedImpersonation asUser(platform::identityOfUser(daemonUid()));
  return printDocument(utf8ToWide(args[0]), document(std::stoul(args[1])), 3) ? 0 : 1;
}

class Road : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(geteuid(), 0u) << "the suite runs as root";
    std::ofstream(platform::sessionRecordFolder() / std::to_string(kUserSession))
        << "uid=" << daemonUid() << "\nlogonid=0x" << std::hex << kUserLogonId << "\n";
    tray_ = std::make_unique<testsupport::ChildProcess>("trayClientOfTheUser");
    while (!WaitNamedPipeW(trayPipeName(kUserSession).c_str(), 0)) Sleep(5);
  }
  void TearDown() override {
    machine_.reset();
    tray_.reset();
  }
  void startMachine(RoadMachine::Options options = {}) {
    machine_ = std::make_unique<RoadMachine>(options);
    ASSERT_EQ(machine_->error(), "");
  }

  std::unique_ptr<testsupport::ChildProcess> tray_;
  std::unique_ptr<RoadMachine> machine_;
};

// The print request's fields that name the job's owner and queue.
struct PrintRequestView {
  std::u16string user, document;
  std::string queueUuid;
  int32_t session = 0, logonIdLow = 0;
};
PrintRequestView readPrintRequest(const peer::Request& request) {
  peer::FieldReader fields(*request.data());
  PrintRequestView view;
  view.user = fields.wstr();
  fields.wstr();  // the user's domain
  view.document = fields.wstr();
  view.queueUuid = fields.str();
  for (int i = 0; i < 5; ++i) fields.str();  // client id, driver package, configuration, two reserved
  fields.u16(), fields.i32(), fields.i32(), fields.u16(), fields.u16(), fields.u16(), fields.wstr();
  view.session = fields.i32();
  view.logonIdLow = fields.i32();
  return view;
}

TEST_F(Road, ADocumentPrintedInAUserSessionIsHeldUnderTheServersJobUuid) {
  for (const bool preSpoolCheck : {false, true}) {
    SCOPED_TRACE(preSpoolCheck ? "checked before spooling" : "registered after spooling");
    ASSERT_NO_FATAL_FAILURE(startMachine({.preSpoolCheck = preSpoolCheck}));
    ASSERT_EQ(testsupport::runChild("printAsTheUser", {"Quarterly report.txt", "40000"}), 0);
    const auto held = machine_->waitForHeld(1);
    ASSERT_TRUE(held);
    EXPECT_EQ(readHeldFile(held->serverJobUuid), document(40000));

    // The service registered the job for the session's user, on the product
    // queue, and then reported it spooled: 3 pages of 40000 bytes.
    const auto requests = machine_->server().requests();
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_EQ(requests[0].command, 1);
    const PrintRequestView print = readPrintRequest(requests[0]);
    EXPECT_EQ(print.user, utf8ToWide(getpwnam("daemon")->pw_name));
    EXPECT_EQ(print.document, u"Quarterly report.txt");
    EXPECT_EQ(print.queueUuid, wideToUtf8(kQueueUuid));
    EXPECT_EQ(print.session, static_cast<int32_t>(kUserSession));
    EXPECT_EQ(print.logonIdLow, static_cast<int32_t>(kUserLogonId));
    peer::FieldReader done(*requests[1].data());
    EXPECT_EQ(done.str(), held->serverJobUuid);
    EXPECT_EQ(done.u16(), 3);
    EXPECT_EQ(done.i32(), 40000);
    done.u16(), done.u8(), done.u8(), done.u8(), done.u16(), done.str();
    // The session's thin-client address travels with a checked hand-over.
    EXPECT_EQ(done.str(), preSpoolCheck ? kThinClientAddress : "");
    // The spooler has let go of the job.
    EXPECT_EQ(machine_->queuedJobs(), 0u);
    machine_.reset();
  }
}

}  // namespace
}  // namespace road
