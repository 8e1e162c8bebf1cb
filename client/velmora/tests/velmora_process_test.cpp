// The program run as a process of its own on the test's machine root, with a
// pipe server in the service's place that records each request and answers
// with a chosen result: the requests each line sends, the exit codes, the
// message boxes of -verbose and of the help, and the detached restart.
#include <gtest/gtest.h>
#include <platform/message_box_journal.h>
#include <platform/paths.h>
#include <winuser.h>

#include <atomic>

#include "common/config_store.h"
#include "common/pipe_codec.h"
#include "common/process_helpers.h"
#include "common/product.h"
#include "common/registry_helpers.h"
#include "common/string_helpers.h"
#include "support/fake_pipe_server.h"

namespace {

using testsupport::Bytes;

const std::u16string kRoot = product::kRegistryRoot;

void setMachineText(const std::u16string& path, const std::u16string& name, const std::u16string& text) {
  HKEY key = nullptr;
  ASSERT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_TRUE(regSetString(HKEY_LOCAL_MACHINE, path, name, text));
}

// The exit code of the program with the arguments.
DWORD velmora(const std::u16string& arguments) {
  return runAndPoll(u"\"" + platform::windowsPath(VELMORA_PATH) + u"\" " + arguments, 600, 50);
}

struct Box {
  std::u16string caption, text;
  uint32_t style;
  bool operator==(const Box&) const = default;
};

std::vector<Box> boxes() {
  std::vector<Box> shown;
  for (const auto& record : platform::readMessageBoxJournal()) shown.push_back({record.caption, record.text, record.style});
  return shown;
}

class VelmoraProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // One server, the machine's default.
    setMachineText(kRoot, u"DefaultServer", u"main");
    setMachineText(kRoot + u"\\Servers\\main", u"ip", u"127.0.0.1");
  }

  // The service's pipe, answering every request that waits with `status`.
  void serve() {
    service_ = std::make_unique<testsupport::FakePipeServer>(product::kServicePipeName, [this](const Bytes&) {
      pipecodec::PipeWriter reply;
      reply.u8(status_).wide(u"");
      return reply.take();
    });
  }

  Bytes onlyRequest() {
    const auto messages = service_->waitForMessages(1);
    EXPECT_EQ(messages.size(), 1u);
    return messages.empty() ? Bytes{} : messages[0];
  }

  std::atomic<uint8_t> status_{1};
  std::unique_ptr<testsupport::FakePipeServer> service_;
};

TEST_F(VelmoraProgram, AnInstallWithoutWaitReturnsAtOnceAndItsDetachedCopySendsTheRequest) {
  serve();
  EXPECT_EQ(velmora(u"/install -uuid abc"), 0u);
  const Bytes install = onlyRequest();
  pipecodec::PipeReader request(install);
  EXPECT_EQ(request.u32(), 0u);
  EXPECT_EQ(request.u8(), 1);  // the copy waits for the outcome
  EXPECT_EQ(request.u8(), 1);  // by UUID
  EXPECT_EQ(request.wide(), u"ABC");
  EXPECT_EQ(request.wide(), u"main");  // the active server
}

TEST_F(VelmoraProgram, WithWaitTheExitCodeTellsWhetherTheServiceSucceeded) {
  serve();
  const std::pair<uint8_t, DWORD> outcomes[] = {{1, 0}, {9, 0}, {6, 0}, {2, 1}, {8, 1}};
  size_t sent = 0;
  for (const auto& [status, exitCode] : outcomes) {
    status_ = status;
    EXPECT_EQ(velmora(u"/hook -name \"Front Desk\" -wait"), exitCode) << int(status);
    ++sent;
  }
  const Bytes last = service_->waitForMessages(sent).back();
  pipecodec::PipeReader hook(last);
  EXPECT_EQ(hook.u32(), 4u);
  EXPECT_EQ(hook.u8(), 1);
  EXPECT_EQ(hook.wide(), u"Front Desk");

  service_.reset();  // no service: a failure only for a caller that waits
  EXPECT_EQ(velmora(u"/inventory -wait"), 1u);
  EXPECT_EQ(velmora(u"/inventory"), 0u);
  EXPECT_EQ(velmora(u""), 1u);  // no arguments
  EXPECT_TRUE(boxes().empty());
}

TEST_F(VelmoraProgram, EachDeleteFormSendsItsOwnRequest) {
  serve();
  EXPECT_EQ(velmora(u"/delete -uuid u1 -all -wait"), 0u);
  EXPECT_EQ(velmora(u"/delete -daysold 0 -name P -wait"), 0u);
  EXPECT_EQ(velmora(u"/delete -daysold 14 -wait"), 0u);
  EXPECT_EQ(velmora(u"/delete -uuid u2 -noautodelete -wait"), 0u);
  EXPECT_EQ(velmora(u"/delete -daysold 0 -wait"), 1u);  // invalid: nothing is sent
  const auto messages = service_->waitForMessages(4);
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(pipecodec::PipeReader(messages[0]).u32(), 3u);
  pipecodec::PipeReader byName(messages[1]);
  EXPECT_EQ(byName.u32(), 2u);
  byName.u8();
  EXPECT_EQ(byName.u8(), 0);  // by name
  EXPECT_EQ(byName.wide(), u"P");
  pipecodec::PipeReader old(messages[2]);
  EXPECT_EQ(old.u32(), 13u);
  old.u8();
  EXPECT_EQ(old.u32(), 14u);
  pipecodec::PipeReader keep(messages[3]);
  EXPECT_EQ(keep.u32(), 2u);
  keep.skip(2);
  EXPECT_EQ(keep.wide(), u"U2");
  keep.wide();
  keep.wide();
  EXPECT_EQ(keep.u8(), 1);  // the automatic deletion is disabled instead
}

TEST_F(VelmoraProgram, VerboseShowsTheResultAndTheInvalidLine) {
  serve();
  status_ = 8;
  EXPECT_EQ(velmora(u"/hook -name P -verbose"), 1u);
  status_ = 1;
  EXPECT_EQ(velmora(u"-verbose /unhook -all"), 1u);  // the command word must come first
  EXPECT_EQ(velmora(u"/unhook -all -verbose"), 0u);
  EXPECT_EQ(velmora(u"/bogus"), 1u);  // silent without -verbose
  EXPECT_EQ(boxes(), (std::vector<Box>{{u"Velmora", u"Hook failed - queue was already hooked", MB_ICONWARNING},
                                       {u"Velmora", u"Invalid command line", MB_ICONWARNING},
                                       {u"Velmora", u"Unhook all succeeded", MB_OK}}));
}

TEST_F(VelmoraProgram, HelpIsShownInABoxAndEndsTheRun) {
  EXPECT_EQ(velmora(u"/? all"), 0u);
  EXPECT_EQ(velmora(u"/? install"), 0u);
  EXPECT_EQ(velmora(u"/? install -wait"), 0u);
  EXPECT_EQ(velmora(u"/? nothing"), 0u);
  EXPECT_EQ(velmora(u"/? -verbose"), 0u);
  const auto shown = boxes();
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_EQ(shown[0].caption, u"Velmora command line control application");
  EXPECT_TRUE(shown[0].text.starts_with(u"Usage:\n"));
  EXPECT_EQ(shown[1].caption, u"Velmora.exe");
  EXPECT_TRUE(shown[1].text.starts_with(u"Velmora.exe install command help.\n"));
  for (size_t i = 2; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].caption, u"Velmora.exe");
    EXPECT_TRUE(shown[i].text.starts_with(u"Velmora.exe /? help.\n")) << i;
  }
  for (const auto& box : shown) EXPECT_EQ(box.style, static_cast<uint32_t>(MB_OK));
}

TEST_F(VelmoraProgram, TheUserRegistryCleanUpIsLocalAndTheOthersAskTheService) {
  serve();
  HKEY key = nullptr;
  ASSERT_EQ(regCreateKey(HKEY_CURRENT_USER, kRoot + u"\\VelmoraClient\\Queues\\Q1", KEY_ALL_ACCESS, &key),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(velmora(u"/cleanup -userregistry -cacheddrivers -wait"), 0u);
  EXPECT_NE(regOpenKey(HKEY_CURRENT_USER, kRoot + u"\\VelmoraClient", 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(velmora(u"/cleanup -installeddrivers -wait"), 0u);
  // The first request the service sees is the second line's.
  const Bytes cleanup = onlyRequest();
  EXPECT_EQ(cleanup, (Bytes{16, 0, 0, 0, 1, 1, 0, 1}));
}

TEST_F(VelmoraProgram, TheActiveServerIsSetOnlyToAConfiguredServer) {
  EXPECT_EQ(velmora(u"/setactiveserver -uuid main -wait"), 0u);
  EXPECT_EQ(regGetString(HKEY_CURRENT_USER, kRoot, u"ActiveServer"), u"main");
  EXPECT_EQ(velmora(u"/setactiveserver -uuid elsewhere -verbose"), 1u);
  EXPECT_EQ(regGetString(HKEY_CURRENT_USER, kRoot, u"ActiveServer"), u"main");
  EXPECT_EQ(boxes(), (std::vector<Box>{{u"Velmora", u"Failed to set active server, server not configured on client!",
                                        MB_ICONWARNING}}));
  EXPECT_EQ(velmora(u"/migratedefaultprinter -wait"), 1u);  // nothing was recorded by a migration
}

}  // namespace
