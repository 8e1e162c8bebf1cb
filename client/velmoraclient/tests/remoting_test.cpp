// The thin-client address of the user's session, from the remote-session
// library that serves the session's protocol. Each case runs as a user in a
// session of its own, as the tray client does.
#include "client/velmoraclient/remoting.h"

#include <gtest/gtest.h>
#include <platform/sessions.h>
#include <pwd.h>

#include <filesystem>
#include <fstream>

#include "common/string_helpers.h"
#include "support/child_process.h"
#include "support/temp_machine_root.h"

namespace {

using velmora::remoting::RemoteServiceManager;

// The session of the user "daemon", with its protocol and thin client.
void recordDaemonSession(int protocol, const std::string& clientAddress) {
  const passwd* daemon = getpwnam("daemon");
  ASSERT_NE(daemon, nullptr);
  std::ofstream(platform::sessionRecordFolder() / "5")
      << "uid=" << daemon->pw_uid << "\nprotocol=" << protocol << "\nclientname=THIN-7\nclientaddress=" << clientAddress
      << "\n";
}

void installSecondLibrary() {
  const auto folder = testsupport::machineRootPath() / "drive_c" / "Windows" / "System32";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(WFAPI_MODULE_FILE, folder / "WFAPI.dll");
}

// args: the service expected ("" for none), the address expected, and for
// Terminal Services the station expected.
TEST_CHILD_ROLE(thin_client) {
  if (!testsupport::becomeUser("daemon")) return 10;
  const auto service = RemoteServiceManager::instance().getActiveService();
  if ((service ? service->name() : "") != args.at(0)) return 1;
  if (wideToUtf8(velmora::remoting::thinClientAddress()) != args.at(1)) return 2;
  if (!service) return 0;
  const auto info = service->currentSession()->info();
  if (info.clientName != "THIN-7" || info.userName != "daemon") return 3;
  if (info.stationName != args.at(2)) return 4;
  if (service->name() == "Windows WTS" && info.sessionId != 5) return 5;
  if (service->name() == "Citrix WFAPI" && info.addressKind != 0) return 6;
  if (!service->currentSession()->server()->sessions().empty()) return 7;  // the current server lists none
  return 0;
}

TEST(RemoteSessions, AConsoleSessionHasNoThinClient) {
  const auto service = RemoteServiceManager::instance().getActiveService();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->name(), "Windows WTS");
  EXPECT_EQ(velmora::remoting::thinClientAddress(), u"");
  EXPECT_EQ(service->currentServer()->name(), "Current Server");
  EXPECT_TRUE(service->enumerateServers("OFFICE").empty());
  EXPECT_EQ(RemoteServiceManager::instance().getService(7), nullptr);
}

TEST(RemoteSessions, AnRdpSessionGivesItsClientsAddress) {
  recordDaemonSession(2, "10.1.2.3");
  EXPECT_EQ(testsupport::runChild("thin_client", {"Windows WTS", "10.1.2.3", "RDP-Tcp#5"}), 0);
}

TEST(RemoteSessions, AnIcaSessionAsksTheSecondLibraryWhenItIsInstalled) {
  recordDaemonSession(1, "192.168.7.9");
  EXPECT_EQ(testsupport::runChild("thin_client", {"", "", ""}), 0);  // not installed
  installSecondLibrary();
  EXPECT_EQ(testsupport::runChild("thin_client", {"Citrix WFAPI", "192.168.7.9", "ICA-tcp#5"}), 0);
}

}  // namespace
