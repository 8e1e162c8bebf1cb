// Kerberos sign-in for a server message, against a real KDC on loopback and
// the service side of kerbauth: the user is asked at most once, and exactly
// one command 36 carries the status of the attempt.
#include "client/velmoraclient/kerberos_signin.h"

#include <gtest/gtest.h>

#include <platform/credential_prompts.h>
#include <platform/machine_root.h>
#include <platform/message_box_journal.h>

#include <cctype>
#include <filesystem>
#include <fstream>

#include "common/Kerberos/kerberos_server.h"
#include "peers/kdc/test_kdc.h"
#include "qt_test_support.h"
#include "support/credential_dialog_driver.h"
#include "tray_client_fixture.h"

namespace {

namespace client = velmora::client;

// Lets the test server hand sign-in messages to the tray client and reads the status byte that
// comes back with command 36. The fixture starts a KDC with one user and one service, makes the
// server's name resolvable and records the service requests that arrive. Where a test needs prompt
// answers, it queues them before processing starts; the last test works the real dialog instead.
// Prompts and plain message boxes are read back from journals. A ticket stays for later messages
// of the same test, so the order of answers and messages decides who is prompted.
constexpr char kService[] = "velmora";
constexpr char kServerHost[] = "Velmora-Server";
constexpr char kAlicePassword[] = "alice-password-1";

std::string upperCase(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative char values
  // other than EOF.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class KerberosSignIn : public traytest::TrayClientTest {
 protected:
  KerberosSignIn() {
    kdc.addUser("alice", kAlicePassword);
    kdc.addService(kService, testpeers::localHostName());
    // The server's host name leads to this host, whose canonical name the
    // hosts file gives in upper case.
    const auto etc = platform::machineRoot() / "drive_c/Windows/System32/drivers/etc";
    std::filesystem::create_directories(etc);
    // The first name on a hosts line is the canonical one and the rest are aliases, so
    // Velmora-Server leads to the upper-case host name, while the KDC was given the name as
    // localHostName returns it. The stream is a temporary, so the file is closed and complete when
    // this statement ends.
    std::ofstream(etc / "hosts") << "127.0.0.1 " << upperCase(testpeers::localHostName()) << " " << kServerHost
                                 << "\n";
    // The one block is the service request, kept in `requests`. Attempts that fail send their
    // status without a block.
    server.on(36, peer::receiveBlocksThenAnswer(1, std::nullopt, requests));
    traytest::installCredentialPrompt();
  }

  static peer::ClientMessageFields signInMessage(const char* service = kService) {
    return {.kind = 0, .caption = u"Sign in", .text = u"Your print server asks who you are", .reference = kServerHost,
            .parameter = service};
  }

  // Handles the messages and returns the statuses of the commands 36 sent.
  std::vector<uint8_t> signIn(size_t messages, const char* service = kService) {
    serveMessages(std::vector<peer::ClientMessageFields>(messages, signInMessage(service)));
    startProcessing();
    EXPECT_TRUE(processingFinished());
    std::vector<uint8_t> statuses;
    for (const auto& request : waitForRequests(36, messages)) {
      auto fields = traytest::fieldsOf(request);
      // Fields are read in sequence: the token has to be taken before the status byte behind it.
      EXPECT_EQ(fields.str(), traytest::kToken);
      statuses.push_back(fields.u8());
    }
    return statuses;
  }

  // The caller the service side names for a service request.
  std::string acceptedCaller(const peer::Bytes& block) {
    // Plays the print server: it opens the block with the service key from the KDC's keytab, and
    // the name returned is the one found in the request. The pointer takes ownership of what the
    // factory makes.
    std::unique_ptr<IKerberosServer> service(KerberosServerFactory());
    service->setup(kService, kdc.keytab().c_str());
    service->init();
    KerberosMessage reply;
    KerberosCallerInfo caller;
    service->checkClientRequest(KerberosMessage(block.data(), static_cast<uint32_t>(block.size())), reply, caller);
    return caller.UsernameAtRealm();
  }

  testpeers::TestKdc kdc;
  // Shared with the server's script, which fills it while the test holds on to it.
  std::shared_ptr<peer::ReceivedBlocks> requests = std::make_shared<peer::ReceivedBlocks>();
};

TEST_F(KerberosSignIn, APromptedPasswordSendsAServiceRequestTheServiceAcceptsAndTheTicketServesTheNextOne) {
  // One answer for two messages: the second has to get by without a prompt.
  platform::queueCredentialAnswer(std::string("ok alice ") + kAlicePassword);
  EXPECT_EQ(signIn(2), (std::vector<uint8_t>{client::KERBEROS_STATUS_OK, client::KERBEROS_STATUS_OK}));
  const auto blocks = requests->all();
  ASSERT_EQ(blocks.size(), 2u);
  for (const auto& block : blocks) EXPECT_EQ(acceptedCaller(block), "alice@VELMORA.TEST");
  EXPECT_TRUE(state.signedIn);
  // Asked once: the second message found the ticket.
  const auto prompts = platform::readCredentialPromptJournal();
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].caption, u"Sign in");
  EXPECT_EQ(prompts[0].message, u"Your print server asks who you are");
}

TEST_F(KerberosSignIn, RefusedCancelledAndFailedPromptsGiveTheirStatusAndNoRequest) {
  const struct {
    const char* answer;
    uint8_t status;
  } cases[] = {
      {"ok alice wrong-password", client::KERBEROS_STATUS_WRONG_PASSWORD},
      {"ok nobody x", client::KERBEROS_STATUS_WRONG_PASSWORD},
      {"cancel", client::KERBEROS_STATUS_CANCELLED},
      {"error 1312", client::KERBEROS_STATUS_CANCELLED},
  };
  // All four answers are queued at once and used up in order by four messages. This works because
  // no case obtains a ticket; a success in between would spare the next prompt and shift the later
  // statuses.
  for (const auto& c : cases) platform::queueCredentialAnswer(c.answer);
  std::vector<uint8_t> expected;
  for (const auto& c : cases) expected.push_back(c.status);
  EXPECT_EQ(signIn(std::size(cases)), expected);
  EXPECT_TRUE(requests->all().empty());
  EXPECT_FALSE(state.signedIn);
}

TEST_F(KerberosSignIn, AStoppedKdcIsAnErrorStatus) {
  kdc.stop();
  platform::queueCredentialAnswer(std::string("ok alice ") + kAlicePassword);
  EXPECT_EQ(signIn(1), std::vector<uint8_t>{client::KERBEROS_STATUS_ERROR});
  // The failure is reported to the server by its status alone, with no box for the user.
  EXPECT_TRUE(platform::readMessageBoxJournal().empty());
}

TEST_F(KerberosSignIn, AServiceRequestThatFailsWithATicketAsksOnceThenGivesUp) {
  platform::queueCredentialAnswer(std::string("ok alice ") + kAlicePassword);
  EXPECT_EQ(signIn(1), std::vector<uint8_t>{client::KERBEROS_STATUS_OK});
  // The ticket is there, but the server names a service the KDC does not
  // know: one prompt, and the request fails again.
  platform::queueCredentialAnswer(std::string("ok alice ") + kAlicePassword);
  serveMessages({signInMessage("no-such-service")});
  startProcessing();
  ASSERT_TRUE(processingFinished());
  // The count includes the request of the first sign-in, so the new one is sent[1].
  const auto sent = waitForRequests(36, 2);
  ASSERT_EQ(sent.size(), 2u);
  auto fields = traytest::fieldsOf(sent[1]);
  // Skips the token to reach the status.
  fields.str();
  EXPECT_EQ(fields.u8(), client::KERBEROS_STATUS_ERROR);
  // One prompt for the first sign-in and one here; a third would mean that the client went on
  // asking.
  EXPECT_EQ(platform::readCredentialPromptJournal().size(), 2u);
}

TEST_F(KerberosSignIn, WindowsTwoThousandDoesNotPrompt) {
  // Replaces the fixture's processor before any message is handled. Version 5.0 is Windows 2000.
  processor = std::make_unique<client::ServerMessageProcessor>(sessions, state, *display,
                                                               client::ServerMessageProcessor::OsVersion{5, 0});
  EXPECT_EQ(signIn(1), std::vector<uint8_t>{client::KERBEROS_STATUS_NOT_SUPPORTED});
  EXPECT_TRUE(platform::readCredentialPromptJournal().empty());
}

TEST_F(KerberosSignIn, WithoutTheCredentialLibraryTheUserIsToldAndThePromptCountsAsCancelled) {
  std::filesystem::remove(platform::machineRoot() / "drive_c/Windows/System32/credprompt.dll");
  EXPECT_EQ(signIn(1), std::vector<uint8_t>{client::KERBEROS_STATUS_CANCELLED});
  const auto boxes = platform::readMessageBoxJournal();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Can't load credprompt dll\n(Error code: 12235)");
  EXPECT_EQ(boxes[0].caption, u"Velmora");
}

TEST_F(KerberosSignIn, AStatusThatCannotBeSentIsToldWithItsStep) {
  serveMessages({signInMessage()});
  startProcessing();
  // The real dialog asks; the server goes away while it is open.
  QDialog* prompt = nullptr;
  // No answer is queued, so a real dialog opens. The lambda keeps the dialog it finds for the
  // click below.
  ASSERT_TRUE(qttest::waitUntil([&] { return (prompt = testsupport::visibleCredentialDialog()) != nullptr; }));
  // The server has to live until the dialog is open, since it delivers the message; stopping it
  // now makes the sending of the cancelled status fail.
  server.stop();
  prompt->findChild<QDialogButtonBox*>("Buttons")->button(QDialogButtonBox::Cancel)->click();
  client::CHtmlMsgBox* box = waitForBox();
  ASSERT_NE(box, nullptr);
  // The last number in brackets is the step at which sending failed.
  EXPECT_EQ(boxText(*box).toStdU16String(),
            u"Communication error - failed to send Kerberos data to Velmora server\n(Error code: 12233) (1)");
  click(*box, 1044);
  ASSERT_TRUE(processingFinished());
}

}  // namespace
