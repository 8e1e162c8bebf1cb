// The PIN dialog: its input rules and feedback, driven by typed keys, and
// the PIN that reaches the server encrypted, from a PIN message of the test
// server to the commands 58 and 61 that its key opens.
#include "client/velmoraclient/pin_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <mutex>

#include "client/velmoraclient/resource_ids.h"
#include "common/account_helpers.h"
#include "qt_test_support.h"
#include "test_server/server_key.h"
#include "tray_client_fixture.h"

namespace {

namespace client = velmora::client;
namespace ids = client::ids;

// Tests the PIN dialog on its own and behind a server message. The PinDialog fixture builds the
// dialog from a rule text, types into it and collects what its callback delivers, with no server
// involved. PinFromTheServer has a message open the dialog on another thread, fills it in, and
// follows the PIN to the recorded requests, whose blocks are decrypted with the test server's key.
// Both find widgets by object names made from control ids. A rule such as n4/6 means digits alone,
// 4 to 6 of them.
class PinDialog : public ::testing::Test {
 protected:
  // A dialog for the rule, shown and active, whose PIN goes to `sent`.
  std::unique_ptr<client::pincodeDlg> dialog(const std::string& rule) {
    // Uses the client's own parser, so the tests cover the rule text as well as the dialog: n4/6
    // becomes minimum 4, maximum 6 and digitsOnly.
    const client::PinRule parsed = client::parsePinRule(rule);
    auto d = std::make_unique<client::pincodeDlg>(
        client::PinRequest{.minLength = parsed.minLength, .maxLength = parsed.maxLength, .reference = "job-1",
                           .caption = u"Create a PIN-code", .text = u"Please create a PIN-code",
                           .digitsOnly = parsed.digitsOnly},
        [this](const std::u16string& pin) {
          // The lock lets the callback run on another thread than the test; sent() takes the same
          // lock and returns a copy. The callback points into the fixture, so the dialog must not
          // outlive it.
          std::lock_guard lock(mutex_);
          sent_.push_back(pin);
        });
    d->show();
    d->activateWindow();
    // hasFocus is true in the active window alone, and the test of the maximum length relies on
    // it.
    EXPECT_TRUE(QTest::qWaitForWindowActive(d.get()));
    return d;
  }
  static QLineEdit* box(QWidget& d, int id) { return d.findChild<QLineEdit*>(QString::number(id)); }
  static QString line(QWidget& d) { return d.findChild<QLabel*>(QString::number(ids::kPinMessageLine))->text(); }
  static QPushButton* ok(QWidget& d) { return d.findChild<QPushButton*>(QString::number(ids::kPinOk)); }
  std::vector<std::u16string> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::u16string> sent_;
};

TEST_F(PinDialog, DigitsOnlyDropsLettersAtOnceAndTooFewDigitsKeepOkOff) {
  auto d = dialog("n4/6");
  EXPECT_EQ(d->windowTitle(), "Create a PIN-code");
  EXPECT_EQ(d->findChild<QLabel*>(QString::number(ids::kPinExplanation))->text(), "Please create a PIN-code");
  EXPECT_EQ(box(*d, ids::kPinFirst)->echoMode(), QLineEdit::Password);
  QTest::keyClicks(box(*d, ids::kPinFirst), "1a2");
  QTest::keyClicks(box(*d, ids::kPinFirst), "3");
  // The letter vanished as it was typed, which leaves three digits, one short of the minimum.
  EXPECT_EQ(box(*d, ids::kPinFirst)->text(), "123");
  EXPECT_EQ(line(*d), "Enter at least 4 characters");
  EXPECT_TRUE(box(*d, ids::kPinSecond)->isReadOnly());
  EXPECT_FALSE(ok(*d)->isEnabled());
  EXPECT_EQ(ok(*d)->text(), "OK");
}

TEST_F(PinDialog, TheSecondEntryIsAskedForAndComparedExactly) {
  auto d = dialog("a4/6");
  QTest::keyClicks(box(*d, ids::kPinFirst), "abcd");
  // The fourth character reaches the minimum and opens the second box.
  EXPECT_FALSE(box(*d, ids::kPinSecond)->isReadOnly());
  EXPECT_EQ(line(*d), "Enter again to verify");
  // Differs from the first entry in case alone.
  QTest::keyClicks(box(*d, ids::kPinSecond), "abcD");
  EXPECT_EQ(line(*d), "Entries do not match!");
  EXPECT_FALSE(ok(*d)->isEnabled());
  QTest::keyClick(box(*d, ids::kPinSecond), Qt::Key_Backspace);
  QTest::keyClicks(box(*d, ids::kPinSecond), "d");
  EXPECT_TRUE(ok(*d)->isEnabled());
  EXPECT_EQ(line(*d), "");
  // Both filled, then the first shortened: the second is now too long.
  QTest::keyClicks(box(*d, ids::kPinFirst), "e");
  QTest::keyClicks(box(*d, ids::kPinSecond), "e");
  EXPECT_TRUE(ok(*d)->isEnabled());
  // The first box now holds abcd and the second abcde. The comparison therefore has to run again
  // when either box changes, or OK would stay on with unequal entries.
  QTest::keyClick(box(*d, ids::kPinFirst), Qt::Key_Backspace);
  EXPECT_EQ(line(*d), "Entries do not match!");
  EXPECT_FALSE(ok(*d)->isEnabled());
}

TEST_F(PinDialog, TheMaximumEndsTheFirstEntryAndMovesOn) {
  auto d = dialog("n4/6");
  // keyClicks sends every key to the box it is given, even after the focus has moved on, so the
  // seventh digit tests the limit of the first box.
  QTest::keyClicks(box(*d, ids::kPinFirst), "1234567");
  EXPECT_EQ(box(*d, ids::kPinFirst)->text(), "123456");
  EXPECT_TRUE(box(*d, ids::kPinSecond)->hasFocus());
  QTest::keyClicks(box(*d, ids::kPinSecond), "1234567");
  // Had the extra 7 spilled over into this box, it would read 712345.
  EXPECT_EQ(box(*d, ids::kPinSecond)->text(), "123456");
  EXPECT_TRUE(ok(*d)->isEnabled());
}

TEST_F(PinDialog, ARuleWithoutLengthsAsksForOneCharacterAtLeast) {
  auto d = dialog("a");
  // With no lengths in the rule the minimum is 1, so an empty PIN cannot be confirmed.
  EXPECT_EQ(line(*d), "Enter at least 1 characters");
  QTest::keyClicks(box(*d, ids::kPinFirst), "x");
  QTest::keyClicks(box(*d, ids::kPinSecond), "x");
  EXPECT_TRUE(ok(*d)->isEnabled());
}

TEST_F(PinDialog, CancelEscapeAndTheCloseBoxEachSendTheEmptyPin) {
  const std::function<void(client::pincodeDlg&)> ways[] = {
      [](client::pincodeDlg& d) { d.findChild<QPushButton*>(QString::number(ids::kPinCancel))->click(); },
      [](client::pincodeDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); },
      [](client::pincodeDlg& d) { d.close(); },
  };
  size_t expected = 0;
  for (const auto& way : ways) {
    auto d = dialog("n4/6");
    // A valid first entry is typed so that the empty PIN below shows it was discarded.
    QTest::keyClicks(box(*d, ids::kPinFirst), "1234");
    way(*d);
    ASSERT_TRUE(qttest::waitUntil([&] { return !d->isVisible(); }));
    EXPECT_EQ(d->result(), QDialog::Rejected);
    // The list grows by exactly one empty PIN a round, {"", ""} after the second, so a way that
    // sent twice or not at all fails in its own round.
    EXPECT_EQ(sent(), std::vector<std::u16string>(++expected, u""));
  }
}

using PinFromTheServer = traytest::TrayClientTest;

TEST_F(PinFromTheServer, TheTypedPinReachesTheServerEncryptedWithUserAndDomain) {
  const auto& key = peer::ServerKey::instance();
  // The client gets the public half of the key; the private half stays with the test and opens the
  // blocks below.
  server.on(58, peer::answerEncryptionKey(key.publicDer()));
  auto received = std::make_shared<peer::ReceivedBlocks>();
  // Takes three encrypted blocks, for user, domain and PIN, and only then answers.
  server.on(61, peer::receiveBlocksThenAnswer(3, peer::Fields().u8(1).wstr(u"PIN set"), received));
  serveMessages({{.kind = 6, .style = 0x1203, .caption = u"PIN", .text = u"Choose a PIN", .reference = "job-42",
                  .parameter = "n4/6"}});
  startProcessing();
  ASSERT_TRUE(processingFinished());  // the dialog runs on its own thread
  auto* d = qttest::waitForWindow<client::pincodeDlg>(QString::number(ids::kPinDialog));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowTitle(), "PIN");
  QTest::keyClicks(d->findChild<QLineEdit*>(QString::number(ids::kPinFirst)), "12a34");
  EXPECT_EQ(d->findChild<QLineEdit*>(QString::number(ids::kPinFirst))->text(), "1234");
  QTest::keyClicks(d->findChild<QLineEdit*>(QString::number(ids::kPinSecond)), "1234");
  d->findChild<QPushButton*>(QString::number(ids::kPinOk))->click();

  const auto pins = waitForRequests(61);
  ASSERT_EQ(pins.size(), 1u);
  // One key request served all three blocks.
  ASSERT_EQ(requestsOf(58).size(), 1u);
  auto fields = traytest::fieldsOf(pins[0]);
  EXPECT_EQ(fields.u8(), 3);  // the style's low byte
  EXPECT_EQ(fields.str(), traytest::kToken);
  EXPECT_EQ(fields.str(), "job-42");
  std::u16string user, domain;
  // Client and test run as the same user, so this gives the names the client must have sent.
  getLoggedOnUserAndDomain(user, domain);
  std::vector<std::u16string> values;
  for (const auto& block : received->all()) values.push_back(key.decrypt(block));
  EXPECT_EQ(values, (std::vector<std::u16string>{user, domain, u"1234"}));
}

TEST_F(PinFromTheServer, APinDialogWaitsForTheOneBeforeAndNoKeyMeansNoPin) {
  // The connection for the key is closed without an answer, so there is nothing to encrypt a PIN
  // with.
  server.on(58, peer::Script{.closeAtOnce = true});
  serveMessages({{.kind = 6, .caption = u"first", .reference = "job-1", .parameter = "4/8"},
                 {.kind = 6, .caption = u"second", .reference = "job-2", .parameter = "4/8"}});
  startProcessing();
  ASSERT_TRUE(processingFinished());
  // One at a time, in whichever order their threads take the lock.
  QStringList titles;
  for (size_t cancelled = 0; cancelled < 2; ++cancelled) {
    client::pincodeDlg* d = nullptr;
    ASSERT_TRUE(qttest::waitUntil([&] {
      d = qttest::waitForWindow<client::pincodeDlg>(QString::number(ids::kPinDialog));
      // The dialog just cancelled may still be found for a moment, so a title already seen does
      // not count as the next dialog.
      return d && !titles.contains(d->windowTitle());
    }));
    titles << d->windowTitle();
    int shown = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
      shown += widget->objectName() == "178" && widget->isVisible();
    // Both messages are already processed, so a second visible dialog here would mean that they do
    // not wait for each other.
    EXPECT_EQ(shown, 1);
    d->findChild<QPushButton*>(QString::number(ids::kPinCancel))->click();
    // A cancelled dialog still sends its empty PIN, which starts with a key request. Waiting for
    // that request ties each cancel to one attempt before the next round.
    ASSERT_TRUE(qttest::waitUntil([&] { return requestsOf(58).size() == cancelled + 1; }));
  }
  titles.sort();
  EXPECT_EQ(titles, (QStringList{"first", "second"}));
  EXPECT_TRUE(requestsOf(61).empty());
}

}  // namespace
