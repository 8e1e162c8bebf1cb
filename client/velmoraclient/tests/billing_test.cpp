// Client billing against the test server's scripted billing commands: the
// runner's checks, the manual dialog from a server's message and from the
// user, the code picker's two pages, the validity text and the recent
// codes.
#include "client/velmoraclient/billing_runner.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include "client/velmoraclient/billing_conversation.h"
#include "client/velmoraclient/billing_dialog.h"
#include "client/velmoraclient/billing_picker.h"
#include "client/velmoraclient/billing_recent_codes.h"
#include "client/velmoraclient/resource_ids.h"
#include "common/config_keys.h"
#include "common/tests/config_test_support.h"
#include "qt_test_support.h"
#include "tray_client_fixture.h"

namespace {

namespace client = velmora::client;
namespace ids = client::ids;
using peer::Fields;

// The unit passes through as written: "Hours" keeps its capital, and an empty unit still leaves
// the separating blank, so "x" becomes "x ".
TEST(ValidityText, IsTheNumberAndTheUnitInEnglishWhenItIsAShownName) {
  const struct {
    std::u16string number, unit, text;
  } cases[] = {
      {u"30", u"hours", u"30 hours"}, {u"5", u"minutes", u"5 minutes"}, {u"2", u"days", u"2 days"},
      {u"3", u"weeks", u"3 weeks"},   {u"3", u"Hours", u"3 Hours"},     {u"x", u"", u"x "},
  };
  for (const auto& c : cases) EXPECT_EQ(client::validityText(c.number, c.unit), c.text);
}

class RecentCodes : public ::testing::Test {
 protected:
  void SetUp() override { configtest::createKey(HKEY_CURRENT_USER, u"Software\\Velmora\\VelmoraClient"); }
  // Writes straight to the registry, so the starting list does not depend on the function under
  // test. The place is a single digit added to '0', which limits a list to ten codes: index 9
  // gives billingcode_9. Places beyond the given codes stay as they were.
  static void store(const std::vector<std::u16string>& codes) {
    for (size_t i = 0; i < codes.size(); ++i)
      configtest::setText(HKEY_CURRENT_USER, u"Software\\Velmora\\VelmoraClient\\LastBillingCodesUsed",
                          u"billingcode_" + std::u16string(1, u'0' + static_cast<char16_t>(i)), codes[i]);
  }
};

TEST_F(RecentCodes, ACommittedCodeMovesOrComesFirstAndTheTenthDropsOut) {
  using Codes = std::vector<std::u16string>;
  const Codes ten = {u"0", u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9"};
  // A code that is already in the list moves to the front and the length stays; a new one pushes
  // the others down. With ten stored, "new" drops "9" off the end, while committing "9" itself
  // only moves it, so both results keep "0" to "8" behind the front.
  const struct {
    Codes stored;
    std::u16string committed;
    Codes expected;
  } cases[] = {
      {{u"A", u"B", u"C"}, u"C", {u"C", u"A", u"B"}},
      {{u"A", u"B", u"C"}, u"D", {u"D", u"A", u"B", u"C"}},
      {{u"A", u"B", u"C"}, u"A", {u"A", u"B", u"C"}},
      {{}, u"A", {u"A"}},
      {ten, u"new", {u"new", u"0", u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8"}},
      {ten, u"9", {u"9", u"0", u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8"}},
  };
  for (const auto& c : cases) {
    // store() leaves higher places alone, so without this the row with the empty list would start
    // from the codes of the row before it.
    ASSERT_TRUE(regDeleteTree(HKEY_CURRENT_USER, u"Software\\Velmora\\VelmoraClient\\LastBillingCodesUsed"));
    store(c.stored);
    client::rememberBillingCode(c.committed);
    EXPECT_EQ(client::readRecentBillingCodes(), c.expected) << std::string(c.committed.begin(), c.committed.end());
  }
  // The list ends at its first empty place.
  store({u"A", u"B", u"C", u"", u"E"});
  // Places 5 to 9 still hold codes from the last row above. Reading stops at place 3, so neither
  // those nor "E" come back.
  EXPECT_EQ(client::readRecentBillingCodes(), (Codes{u"A", u"B", u"C"}));
}

// Drives the dialog from both of its starting points, a server's message and the user's own
// request, while scripted answers to commands 50, 46 and 47 play the server. The tests then read
// the recorded requests to see what the dialog sent.
class Billing : public traytest::TrayClientTest {
 protected:
  Billing() { configtest::setText(HKEY_LOCAL_MACHINE, config_keys::kRoot, u"ClientBillingDefaultTime", u"30"); }

  // Billing on, the code and texts of command 46, and a validation.
  void serveBilling(const std::u16string& suggested = u"", bool preselect = false) {
    // The first byte switches billing on; the suggested code and the byte that asks for its
    // preselection follow.
    server.on(50, peer::Script{.answers = {{Fields().u8(1).wstr(suggested).u8(preselect).message()}}});
    // The fields are read in sequence, so the order counts: caption, a string that these tests do
    // not look at, the server's code, then the body text.
    Fields texts;
    peer::appendServerText(texts, trans::kLiteralServerText, u"Caption of the server");
    texts.str("unused");
    peer::appendServerText(texts, trans::kLiteralServerText, u"SRV-CODE");
    peer::appendServerText(texts, trans::kLiteralServerText, u"Body of the server");
    server.on(46, peer::Script{.answers = {{texts.message()}}});
    // A default that accepts the code. A test that needs a refusal calls serveValidation again
    // afterwards, which replaces the script for command 47.
    serveValidation(true, u"Valid code", u"AB-1");
  }
  void serveValidation(bool valid, const std::u16string& message, const std::u16string& code) {
    Fields validation;
    validation.u8(valid);
    peer::appendServerText(validation, trans::kLiteralServerText, message);
    peer::appendServerText(validation, trans::kLiteralServerText, code);
    server.on(47, peer::Script{.answers = {{validation.message()}}});
  }

  client::DialogServices services() { return {dispatcher, boxes, state, sessions, traytest::kServerName}; }

  // The runner on a worker, as the tray menu starts it.
  void runFromUser() {
    // Runs off the test's thread, which has to operate the windows meanwhile. Assigning to a
    // future that std::async returned waits for its old task, so an earlier run should have
    // finished before this is called again.
    runner_ = std::async(std::launch::async, [this] { client::runBillingDialog(services(), true, u"", u"", ""); });
  }
  bool runnerFinished() {
    // A zero wait only looks at the state, so this thread is never blocked on the runner while a
    // window may need it.
    return qttest::waitUntil([&] { return runner_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  }
  // A billing message of the server, handled by the processor.
  client::ClientBillingManualDlg* billingMessageDialog() {
    // The reference "job-9" is what ties the later requests to this print job; the tests look for
    // it in commands 47 and 48. Processing is expected to finish while the dialog is still open,
    // so handling the message does not wait for the user's choice.
    serveMessages({{.kind = 4, .caption = u"Billing for report.pdf", .text = u"Choose a code", .reference = "job-9"}});
    startProcessing();
    EXPECT_TRUE(processingFinished());
    return qttest::waitForWindow<client::ClientBillingManualDlg>(QString::number(ids::kBillingManualDialog));
  }

  template <typename T>
  static T* control(QWidget& window, int id) {
    // Controls carry their resource id in decimal as object name. The search goes through all
    // descendants, so for an id that occurs on two pages the page itself must be passed as the
    // window.
    return window.findChild<T*>(QString::number(id));
  }
  static QStringList items(QComboBox& combo) {
    QStringList texts;
    for (int i = 0; i < combo.count(); ++i) texts << combo.itemText(i);
    return texts;
  }
  // Compares addresses and touches only widgets that Qt still lists, so the pointer may belong to
  // a dialog that has already been deleted.
  static bool closed(QWidget* window) {
    return qttest::waitUntil([&] {
      for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget == window && widget->isVisible()) return false;
      return true;
    });
  }

  ~Billing() override {
    // Shut down first so that a runner still waiting for a window can return, for instance after a
    // failed assertion. The wait then keeps the worker from outliving the fixture members it uses.
    dispatcher.shutdown();
    if (runner_.valid()) runner_.wait();
  }

 private:
  std::future<void> runner_;
};

// Three answers to command 50 that end the run early: 0 reports billing as not activated, a closed
// connection reports a communication error, and 255 ends it without a box. None of them gets as
// far as asking for the texts with command 46.
TEST_F(Billing, TheRunnerSaysWhyNoDialogShows) {
  const struct {
    std::optional<peer::Script> answer;
    const char16_t* box;  // none: nothing is shown
  } cases[] = {
      {peer::Script{.answers = {{Fields().u8(0).wstr(u"").u8(0).message()}}},
       u"Client billing not activated on server\n(Error code: 12219)"},
      {peer::Script{.closeAtOnce = true},
       u"Communication error when checking if client billing is enabled\n(Error code: 12218)"},
      {peer::Script{.answers = {{Fields().u8(255).wstr(u"").u8(0).message()}}}, nullptr},
  };
  for (const auto& c : cases) {
    server.on(50, *c.answer);
    runFromUser();
    if (c.box) {
      client::CHtmlMsgBox* box = waitForBox();
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(boxText(*box).toStdU16String(), c.box);
      click(*box, 1044);
    }
    // Has to come before the next round, which starts a new runner, and before the check that no
    // box is left.
    ASSERT_TRUE(runnerFinished());
    EXPECT_EQ(visibleBox(), nullptr);
  }
  EXPECT_TRUE(requestsOf(46).empty());
}

TEST_F(Billing, WithoutASessionTheUserIsToldToRetry) {
  // No servers are loaded and no pass is run, so there is no session token. The runner must notice
  // this before it sends even command 50.
  client::ServerSessions noSession({}, traytest::kServerName, [](uint32_t) { return true; });
  // Declared after noSession on purpose: the future's destructor waits for the task, so the
  // sessions it refers to are destroyed only after it.
  auto runner = std::async(std::launch::async, [&] {
    client::runBillingDialog({dispatcher, boxes, state, noSession, traytest::kServerName}, true, u"", u"", "");
  });
  client::CHtmlMsgBox* box = waitForBox();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(boxText(*box), "Server contact not yet established. Please retry in 30 seconds.\n(Error code: 12217)");
  click(*box, 1044);
  ASSERT_TRUE(qttest::waitUntil([&] { return runner.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_TRUE(requestsOf(50).empty());
}

TEST_F(Billing, AServersRequestSendsTheChosenCodeForThisJobAndRemembersIt) {
  // The code remembered last comes first, which gives the order SUGGESTED, OLD-1. The server
  // suggests a code that is already in the list, and it must not appear twice.
  client::rememberBillingCode(u"OLD-1");
  client::rememberBillingCode(u"SUGGESTED");
  serveBilling(u"SUGGESTED", true);
  auto* d = billingMessageDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowTitle(), "Billing for report.pdf");
  auto* code = control<QComboBox>(*d, ids::kBillingCodeCombo);
  EXPECT_EQ(items(*code), (QStringList{"SUGGESTED", "OLD-1"}));
  EXPECT_EQ(code->currentText(), "SUGGESTED");  // preselected, the server's code not put in
  EXPECT_EQ(control<QLabel>(*d, ids::kBillingMessageLine)->text(), "Choose a code");
  EXPECT_TRUE(control<QRadioButton>(*d, ids::kBillingThisJobOnly)->isChecked());
  EXPECT_FALSE(control<QLineEdit>(*d, ids::kBillingValidityNumber)->isEnabled());

  // Typed in lower case to tell two things apart: the validation request carries the text as
  // typed, while the list of recent codes takes "AB-1" from the server's answer.
  code->setEditText("ab-1");
  control<QPushButton>(*d, ids::kBillingOk)->click();
  ASSERT_TRUE(closed(d));
  const auto validations = waitForRequests(47);
  ASSERT_EQ(validations.size(), 1u);
  // Each read moves on to the next field, so the checks follow the layout of the request: token,
  // code, job reference, validity.
  auto checked = traytest::fieldsOf(validations[0]);
  EXPECT_EQ(checked.str(), traytest::kToken);
  EXPECT_EQ(checked.wstr(), u"ab-1");
  EXPECT_EQ(checked.str(), "job-9");
  EXPECT_EQ(checked.wstr(), u"");  // no validity for this job only
  const auto commits = waitForRequests(48);
  ASSERT_EQ(commits.size(), 1u);
  auto committed = traytest::fieldsOf(commits[0]);
  EXPECT_EQ(committed.str(), traytest::kToken);
  EXPECT_EQ(committed.str(), "job-9");
  // 1 commits the validated code; the same command carries 0 when the user cancels.
  EXPECT_EQ(committed.u8(), 1);
  // The server's spelling of the code is what is remembered.
  EXPECT_EQ(client::readRecentBillingCodes(), (std::vector<std::u16string>{u"AB-1", u"SUGGESTED", u"OLD-1"}));
}

TEST_F(Billing, ACodeTheServerRefusesKeepsTheDialogWithItsWordsAndSpelling) {
  serveBilling();
  // Replaces the accepting answer that serveBilling has just set up.
  serveValidation(false, u"The billing code has expired.", u"AB-OLD");
  auto* d = billingMessageDialog();
  ASSERT_NE(d, nullptr);
  // Not preselected: the server's code is offered.
  EXPECT_EQ(control<QComboBox>(*d, ids::kBillingCodeCombo)->currentText(), "SRV-CODE");
  control<QPushButton>(*d, ids::kBillingOk)->click();
  // The refusal arrives some time after the click, so its text is waited for. Once it shows, the
  // corrected spelling and the absence of a commit can be checked directly.
  ASSERT_TRUE(qttest::waitUntil([&] {
    return control<QLabel>(*d, ids::kBillingMessageLine)->text() == "The billing code has expired.";
  }));
  EXPECT_EQ(control<QComboBox>(*d, ids::kBillingCodeCombo)->currentText(), "AB-OLD");
  EXPECT_TRUE(d->isVisible());
  EXPECT_TRUE(requestsOf(48).empty());
  // Cancel tells the server no code is chosen.
  control<QPushButton>(*d, ids::kBillingCancel)->click();
  ASSERT_TRUE(closed(d));
  const auto cancels = waitForRequests(48);
  ASSERT_EQ(cancels.size(), 1u);
  auto cancelled = traytest::fieldsOf(cancels[0]);
  // Skips the token to reach the job reference and the byte that says whether a code was chosen.
  cancelled.str();
  EXPECT_EQ(cancelled.str(), "job-9");
  EXPECT_EQ(cancelled.u8(), 0);
}

// Without a print job behind it the dialog cannot offer "this job only", so that choice is
// disabled and the time span is selected. The number 30 comes from the machine setting that the
// fixture writes.
TEST_F(Billing, FromTheUserTheCodeIsValidForATimeSpanAndOnlyOneDialogOpens) {
  serveBilling();
  runFromUser();
  auto* d = qttest::waitForWindow<client::ClientBillingManualDlg>(QString::number(ids::kBillingManualDialog));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowTitle(), "Caption of the server");
  EXPECT_EQ(control<QLabel>(*d, ids::kBillingMessageLine)->text(), "Body of the server");
  EXPECT_FALSE(control<QRadioButton>(*d, ids::kBillingThisJobOnly)->isEnabled());
  EXPECT_TRUE(control<QRadioButton>(*d, ids::kBillingValidFor)->isChecked());
  EXPECT_EQ(control<QLineEdit>(*d, ids::kBillingValidityNumber)->text(), "30");
  auto* unit = control<QComboBox>(*d, ids::kBillingValidityUnit);
  EXPECT_EQ(items(*unit), (QStringList{"minutes", "hours", "days"}));
  // Index 1 of minutes, hours, days; together with the number 30 the validation request must carry
  // "30 hours".
  unit->setCurrentIndex(1);

  // A second request of the user while this one is open shows nothing.
  auto second = std::async(std::launch::async, [this] { client::runBillingDialog(services(), true, u"", u"", ""); });
  ASSERT_TRUE(qttest::waitUntil([&] { return second.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  // The count is still the one request of the first dialog, so the second run gave up before
  // fetching the texts.
  EXPECT_EQ(requestsOf(46).size(), 1u);

  control<QPushButton>(*d, ids::kBillingHelp)->click();
  const auto help = waitForRequests(31);
  ASSERT_EQ(help.size(), 1u);
  auto asked = traytest::fieldsOf(help[0]);
  EXPECT_EQ(asked.u32(), 0u);
  EXPECT_EQ(asked.str(), "CBHELP");
  // A click on a button of a disabled dialog does nothing, so OK has to wait until the dialog is
  // enabled again after the help request.
  ASSERT_TRUE(qttest::waitUntil([&] { return d->isEnabled(); }));
  control<QPushButton>(*d, ids::kBillingOk)->click();
  ASSERT_TRUE(closed(d));
  const auto validations = waitForRequests(47);
  ASSERT_EQ(validations.size(), 1u);
  auto checked = traytest::fieldsOf(validations[0]);
  checked.str();
  EXPECT_EQ(checked.wstr(), u"SRV-CODE");
  // The job reference stays empty because no job asked for the code.
  EXPECT_EQ(checked.str(), "");
  EXPECT_EQ(checked.wstr(), u"30 hours");
  ASSERT_TRUE(runnerFinished());
}

TEST_F(Billing, ThePickersSearchKeepsTheServersOrderAndTheBrowseTreeLoadsAsItOpens) {
  // Turns the picker's browse page on for this test.
  configtest::setDword(HKEY_LOCAL_MACHINE, config_keys::kRoot, u"ClientBillingBrowse", 1);
  serveBilling();
  // Answers by what the request asks for: mode 1 is the search, and any other mode lists the
  // children of the given parent, with 0 for the top level. A parent other than 0 and 10 gets an
  // empty list.
  server.on(49, [](peer::Exchange& e) {
    auto fields = peer::FieldReader(*e.request.data());
    fields.str();
    const uint8_t mode = fields.u8();
    fields.wstr();
    const uint32_t parent = fields.u32();
    std::vector<Fields> records;
    if (mode == 1) {
      // Status 1 appears as "Yes" in the list and 0 as "No". The records with 0xFFFF are groups,
      // which have a name but an empty code.
      records = {peer::billingEntryRecord({.code = u"S-1", .id = 1, .name = u"First", .status = 1}),
                 peer::billingEntryRecord({.code = u"", .id = 2, .name = u"A group", .status = 0xFFFF}),
                 peer::billingEntryRecord({.code = u"S-3", .id = 3, .name = u"Third", .status = 0})};
    } else if (parent == 0) {
      records = {peer::billingEntryRecord({.code = u"", .id = 10, .name = u"Projects", .status = 0xFFFF}),
                 peer::billingEntryRecord({.code = u"T-1", .id = 11, .name = u"Travel", .status = 1})};
    } else if (parent == 10) {
      records = {peer::billingEntryRecord({.code = u"P-1", .id = 101, .name = u"Bridge", .status = 1}),
                 peer::billingEntryRecord({.code = u"P-2", .id = 102, .name = u"Tunnel", .status = 1})};
    }
    peer::answerRecords(49, static_cast<uint32_t>(records.size()), records)(e);
  });
  auto* d = billingMessageDialog();
  ASSERT_NE(d, nullptr);
  control<QPushButton>(*d, ids::kBillingPickerButton)->click();
  auto* picker = qttest::waitForWindow<client::ClientBillingTabDlg>(QString::number(ids::kBillingPickerDialog));
  ASSERT_NE(picker, nullptr);

  // Browse: the top level and the projects' codes, each level reversed.
  auto* tree = control<QTreeWidget>(*picker, ids::kBillingBrowseTree);
  // Waits for two levels: the server sends Projects first, but reversal puts it at index 1, and
  // its two children come from a second request.
  ASSERT_TRUE(qttest::waitUntil([&] { return tree->topLevelItemCount() == 2 && tree->topLevelItem(1)->childCount() == 2; }));
  EXPECT_EQ(tree->topLevelItem(0)->text(0), "Travel (T-1)");
  EXPECT_EQ(tree->topLevelItem(1)->text(0), "Projects");
  EXPECT_EQ(tree->topLevelItem(1)->child(0)->text(0), "Tunnel (P-2)");
  std::vector<uint32_t> parents;
  for (const auto& request : requestsOf(49)) {
    auto fields = traytest::fieldsOf(request);
    fields.str();
    fields.u8();
    fields.wstr();
    parents.push_back(fields.u32());
  }
  // One request for the top level and one for group 10, in that order; Travel is a code, so
  // nothing is asked for below it.
  EXPECT_EQ(parents, (std::vector<uint32_t>{0, 10}));
  auto* browse = control<QWidget>(*picker, ids::kBillingBrowsePage);
  tree->setCurrentItem(tree->topLevelItem(1));
  EXPECT_FALSE(control<QPushButton>(*browse, ids::kBillingPageOk)->isEnabled());
  // Selecting the group sends a third request. Waiting for the page to be enabled again as well
  // makes sure the answer has been worked in before the children are counted.
  ASSERT_TRUE(qttest::waitUntil([&] { return browse->isEnabled() && requestsOf(49).size() == 3; }));
  EXPECT_EQ(tree->topLevelItem(1)->childCount(), 2);  // reloaded, not doubled

  // Search: the server's order; a group row is no code.
  auto* search = control<QWidget>(*picker, ids::kBillingSearchPage);
  control<QPushButton>(*search, ids::kBillingSearchButton)->click();
  auto* list = control<QTreeWidget>(*search, ids::kBillingSearchList);
  ASSERT_TRUE(qttest::waitUntil([&] { return list->topLevelItemCount() == 3; }));
  EXPECT_EQ(list->topLevelItem(0)->text(0), "First");
  EXPECT_EQ(list->topLevelItem(0)->text(2), "Yes");
  EXPECT_EQ(list->topLevelItem(2)->text(1), "S-3");
  EXPECT_EQ(list->topLevelItem(2)->text(2), "No");
  // Both pages have an OK button with this id, so it is looked up within the search page.
  auto* searchOk = control<QPushButton>(*search, ids::kBillingPageOk);
  // Item views take mouse events on their viewport, so the click is aimed at the middle of the row
  // there. Row 1 is the group and leaves OK disabled; row 2 has the code S-3 and enables it, even
  // though its status reads "No".
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->topLevelItem(1)).center());
  EXPECT_FALSE(searchOk->isEnabled());
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->topLevelItem(2)).center());
  EXPECT_TRUE(searchOk->isEnabled());
  searchOk->click();
  ASSERT_TRUE(closed(picker));
  EXPECT_EQ(control<QComboBox>(*d, ids::kBillingCodeCombo)->currentText(), "S-3");
}

// Unlike the Cancel button, which sends command 48 with 0, Escape closes the dialog without
// telling the server anything. The closed dialog and the finished processing are awaited first, so
// that the empty request lists are not read too early.
TEST_F(Billing, EscapeEndsTheDialogWithoutARequest) {
  serveBilling();
  auto* d = billingMessageDialog();
  ASSERT_NE(d, nullptr);
  QTest::keyClick(d, Qt::Key_Escape);
  ASSERT_TRUE(closed(d));
  ASSERT_TRUE(processingFinished());
  EXPECT_TRUE(requestsOf(47).empty());
  EXPECT_TRUE(requestsOf(48).empty());
}

}  // namespace
