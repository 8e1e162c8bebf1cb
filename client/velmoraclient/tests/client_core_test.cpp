// The client core on its own, as the program starts it, against the test
// server and a stand-in of the service pipe: the passes that make the
// sessions again after a resume and after the machine's addresses changed.
#include "client/velmoraclient/client_core.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <stdlib.h>

#include "common/devmode_helpers.h"
#include "common/product.h"
#include "common/queue_records.h"
#include "common/registry_helpers.h"
#include "common/tests/config_test_support.h"
#include "common/tests/printer_test_support.h"
#include "support/child_process.h"
#include "support/fake_pipe_server.h"
#include "support/wait.h"
#include "test_server/test_server.h"
#include "test_server/tray_side.h"

namespace {

using velmora::client::ClientCore;
using velmora::client::ClientCoreServices;

constexpr char16_t kMachineKey[] = u"SOFTWARE\\Velmora";
constexpr int kNoNamespace = 77;

// A configured computer, the core's own server and the service's pipe.
class ConfiguredCore {
 public:
  explicit ConfiguredCore(bool clientUniqueId) {
    configtest::setText(HKEY_LOCAL_MACHINE, kMachineKey, u"ProductVersion", u"5.2.0.117");
    configtest::setText(HKEY_LOCAL_MACHINE, kMachineKey, u"DefaultServer", u"main");
    if (clientUniqueId) {
      configtest::setText(HKEY_LOCAL_MACHINE, kMachineKey, u"clientUniqueId", u"MachineTag");
      configtest::setText(HKEY_LOCAL_MACHINE, kMachineKey, u"MachineTag", u"PC-7");
    }
    configtest::addServer(u"main", u"127.0.0.1", server.port());
    peer::installTrayClientHandlers(server, "token-1");
  }

  std::unique_ptr<ClientCore> start() {
    ClientCoreServices services;
    services.state = &state;
    services.showMessage = [](const std::u16string&, const std::u16string&, unsigned) { return 1; };
    services.exitProcess = [](UINT) {};
    services.sessionPassEnded = [this](bool) { ++passes; };
    auto core = std::make_unique<ClientCore>(services);
    if (core->initClientCore(1024, 768) != 0) return nullptr;
    return core;
  }
  size_t requestsOf(uint16_t command) {
    size_t count = 0;
    for (const peer::Request& request : server.requests()) count += request.command == command && request.handled;
    return count;
  }
  bool serviceWasAskedToSynchronise() {
    const std::vector<testsupport::Bytes> messages = service.waitForMessages(1);
    return !messages.empty() && messages[0] == testsupport::Bytes{22, 0, 0, 0, 0};
  }

  velmora::client::TrayClientState state;
  std::atomic<int> passes{0};
  peer::TestServer server;
  testsupport::FakePipeServer service{product::kServicePipeName, [](const testsupport::Bytes&) {
                                        return testsupport::Bytes{};
                                      }};
};

TEST(ClientCore, AfterAResumeTheKeptSessionsAreCheckedAndTheServiceSynchronises) {
  ConfiguredCore computer(true);
  auto core = computer.start();
  ASSERT_NE(core, nullptr);
  ASSERT_TRUE(testsupport::eventually([&] { return computer.passes == 1; }));
  EXPECT_EQ(core->getClientSessionToken(), "token-1");
  core->onResume();
  ASSERT_TRUE(testsupport::eventually([&] { return computer.requestsOf(64) == 1; }));
  EXPECT_TRUE(computer.serviceWasAskedToSynchronise());
  EXPECT_EQ(computer.requestsOf(27), 1u);  // the server still knew the session
}

TEST(ClientCore, WithoutAClientUniqueIdAResumeChangesNothing) {
  ConfiguredCore computer(false);
  auto core = computer.start();
  ASSERT_NE(core, nullptr);
  ASSERT_TRUE(testsupport::eventually([&] { return computer.passes == 1; }));
  core->onResume();
  core.reset();  // every thread of the core has ended
  EXPECT_EQ(computer.requestsOf(64), 0u);
  EXPECT_EQ(computer.requestsOf(27), 1u);
}

TEST(ClientCore, WithoutARequiredSettingNothingStarts) {
  for (const char16_t* missing : {u"ProductVersion", u"DefaultServer"}) {
    ConfiguredCore computer(false);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMachineKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key), ERROR_SUCCESS);
    RegDeleteValueW(key, missing);
    RegCloseKey(key);
    EXPECT_EQ(computer.start(), nullptr) << "without " << std::string(missing, missing + 14);
    EXPECT_EQ(computer.requestsOf(27), 0u);
  }
}

// In a network namespace of its own, so that the machine's addresses stay
// as they are: an address added makes the sessions again.
TEST_CHILD_ROLE(core_sees_address_change) {
  // Name lookups want an address besides the loopback ones.
  if (unshare(CLONE_NEWNET) != 0 || system("ip link set lo up && ip address add 10.11.0.1/32 dev lo") != 0)
    return kNoNamespace;
  ConfiguredCore computer(true);
  auto core = computer.start();
  if (!core) return 1;
  if (!testsupport::eventually([&] { return computer.passes == 1; })) return 2;
  // The watch begins on a thread of its own after the first pass: an
  // address is added now and then until the check of the kept session comes.
  int added = 0;
  auto next = std::chrono::steady_clock::now();
  const bool checked = testsupport::eventually([&] {
    if (computer.requestsOf(64) > 0) return true;
    if (std::chrono::steady_clock::now() < next) return false;
    next += std::chrono::milliseconds(500);
    const std::string command = "ip address add 10.11.12." + std::to_string(++added) + "/32 dev lo";
    return system(command.c_str()) != 0;  // stops the wait: no change can be made
  });
  if (!checked || computer.requestsOf(64) == 0) return 3;
  return computer.serviceWasAskedToSynchronise() ? 0 : 4;
}

TEST(ClientCore, AnAddressChangeMakesTheSessionsAgain) {
  const int result = testsupport::runChild("core_sees_address_change");
  if (result == kNoNamespace) GTEST_SKIP() << "no network namespace of our own here";
  EXPECT_EQ(result, 0);
}

// The copies of the user's own DEVMODE of the printer; 0 without one.
short userCopies(const std::u16string& name) {
  std::u16string printerName = name;
  HANDLE printer = nullptr;
  if (!OpenPrinterW(printerName.data(), &printer, nullptr)) return 0;
  DWORD needed = 0;
  GetPrinterW(printer, 9, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  short copies = 0;
  if (needed && GetPrinterW(printer, 9, buffer.data(), needed, &needed))
    if (const DEVMODEW* devmode = reinterpret_cast<const PRINTER_INFO_9W*>(buffer.data())->pDevMode)
      copies = devmode->dmCopies;
  ClosePrinter(printer);
  return copies;
}

TEST(ClientCore, TheQueuesThatAskForItGetTheUsersDevmode) {
  testsupport::SpoolerProcess spooler;
  const struct {
    std::u16string queue, printer;
    DWORD apply;
  } queues[] = {{u"5d1c0b2e-0000-4000-8000-000000000001", u"Per user", 1},
                {u"5d1c0b2e-0000-4000-8000-000000000002", u"Machine only", 0}};
  for (const auto& q : queues) {
    printertest::addPrinter(q.printer);
    ASSERT_TRUE(writeQueue(q.queue, q.printer, u"10.0.0.1", 9100, u"", u"", 0, u"", u"", u"Office Laser", false, 0));
    DWORD size = 0;
    getPrinterDevmode(q.printer, nullptr, &size);
    std::vector<BYTE> devmode(size);
    ASSERT_TRUE(getPrinterDevmode(q.printer, devmode.data(), &size));
    reinterpret_cast<DEVMODEW*>(devmode.data())->dmCopies = 5;
    const std::u16string key = u"SOFTWARE\\Velmora\\Queues\\" + q.queue;
    configtest::setDword(HKEY_LOCAL_MACHINE, key, u"ApplyPerUserDevmode", q.apply);
    ASSERT_TRUE(regSetBinary(HKEY_LOCAL_MACHINE, key, u"devmode", devmode.data(), size));
  }
  ConfiguredCore computer(false);
  auto core = computer.start();
  ASSERT_NE(core, nullptr);
  EXPECT_TRUE(testsupport::eventually([&] { return userCopies(u"Per user") == 5; }));
  core.reset();  // the DEVMODE thread has ended
  EXPECT_EQ(userCopies(u"Machine only"), 0);
}

}  // namespace
