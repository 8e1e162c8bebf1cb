// The HTML message box: buttons, icon, focus and answers per type, the forms
// of its text, its links, and the boxes workers show through showMessage.
#include "client/velmoraclient/html_message_box.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTextBrowser>

#include <thread>

#include "client/velmoraclient/message_boxes.h"
#include "client/velmoraclient/resource_ids.h"
#include "qt_test_support.h"

namespace {

namespace ids = velmora::client::ids;
using velmora::client::CHtmlMsgBox;

// Drives the HTML message box on two levels. Most tests build a CHtmlMsgBox on the test's own
// thread, find its widgets by object name, which is the control id in decimal, and send them
// simulated mouse and key input; links the box passes on land in a recording opener instead of a
// browser. The last test asks for boxes through MessageBoxes from worker threads while the test's
// thread finds and answers them. There the handle in the shared client state tells whether a box
// is open, and cancel takes that same handle.
class RecordingUrlOpener : public velmora::client::IUrlOpener {
 public:
  void open(const QUrl& url) override { opened.push_back(url); }
  std::vector<QUrl> opened;
};

QPushButton* button(QWidget& box, int id) { return box.findChild<QPushButton*>(QString::number(id)); }

// Show the box first, since isVisible is false for children of a hidden window. All five buttons
// must exist in every type, hidden where unused, because the lookup is dereferenced. The order is
// that of the list here, not of the screen, so type 0x25 gives Cancel before Retry.
std::vector<int> visibleButtons(QWidget& box) {
  std::vector<int> shown;
  for (int id : {ids::kButtonOk, ids::kButtonCancel, ids::kButtonYes, ids::kButtonNo, ids::kButtonRetry})
    if (button(box, id)->isVisible()) shown.push_back(id);
  return shown;
}

class HtmlBox : public ::testing::Test {
 protected:
  RecordingUrlOpener opener;
};

TEST_F(HtmlBox, EachTypeShowsItsButtonsIconAndFocus) {
  // The low digit picks the buttons and the next one the icon: 0x25 is 5, Retry and Cancel, with
  // 0x20, the question icon.
  const struct {
    unsigned type;
    std::vector<int> buttons;
    int focus;
    CHtmlMsgBox::Icon icon;
  } cases[] = {
      {0x00, {ids::kButtonOk}, ids::kButtonOk, CHtmlMsgBox::kInformation},
      {0x40, {ids::kButtonOk}, ids::kButtonOk, CHtmlMsgBox::kInformation},
      {0x11, {ids::kButtonOk, ids::kButtonCancel}, ids::kButtonOk, CHtmlMsgBox::kError},
      {0x25, {ids::kButtonCancel, ids::kButtonRetry}, ids::kButtonRetry, CHtmlMsgBox::kQuestion},
      {0x24, {ids::kButtonYes, ids::kButtonNo}, ids::kButtonYes, CHtmlMsgBox::kQuestion},
      {0x33, {ids::kButtonYes, ids::kButtonNo}, ids::kButtonYes, CHtmlMsgBox::kWarning},  // no Cancel
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    CHtmlMsgBox box(u"Text", u"Caption", c.type, opener);
    box.show();
    EXPECT_EQ(visibleButtons(box), c.buttons);
    // For a window, focusWidget names the child that would get the focus on activation, so this
    // holds even if the box is not the active window.
    EXPECT_EQ(box.focusWidget(), button(box, c.focus));
    EXPECT_EQ(box.icon(), c.icon);
    EXPECT_EQ(box.windowTitle(), "Caption");
    EXPECT_TRUE(box.windowFlags() & Qt::WindowStaysOnTopHint);
  }
  // A single OK stands in the right-hand place, where Cancel stands beside OK.
  CHtmlMsgBox single(u"Text", u"Caption", 0, opener), pair(u"Text", u"Caption", 1, opener);
  single.show();
  pair.show();
  // Both positions are taken relative to their own box, so where the two windows lie on the screen
  // does not matter.
  EXPECT_EQ(button(single, ids::kButtonOk)->mapTo(&single, QPoint()).x(),
            button(pair, ids::kButtonCancel)->mapTo(&pair, QPoint()).x());
}

TEST_F(HtmlBox, EachButtonAnswersItsResultAndTheCloseButtonCancel) {
  const struct {
    unsigned type;
    int button;
    int answer;
  } cases[] = {{0, ids::kButtonOk, 1},     {1, ids::kButtonCancel, 2}, {5, ids::kButtonRetry, 4},
               {4, ids::kButtonYes, 6},    {4, ids::kButtonNo, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    CHtmlMsgBox box(u"Text", u"Caption", c.type, opener);
    box.show();
    QTest::mouseClick(button(box, c.button), Qt::LeftButton);
    EXPECT_EQ(box.answer(), c.answer);
    EXPECT_EQ(box.result(), c.answer);
    EXPECT_FALSE(box.isVisible());
  }
  CHtmlMsgBox closed(u"Text", u"Caption", 4, opener);
  closed.show();
  closed.close();
  // Type 4 offers Yes and No, so 2 is an answer that neither of its buttons gives.
  EXPECT_EQ(closed.answer(), 2);
  // Keys do nothing: Return neither presses Yes nor closes the box.
  CHtmlMsgBox keys(u"Text", u"Caption", 4, opener);
  keys.show();
  // A plain QDialog presses its default button on Return and rejects on Escape, so the box has to
  // hold back both keys.
  QTest::keyClick(&keys, Qt::Key_Return);
  QTest::keyClick(&keys, Qt::Key_Escape);
  EXPECT_TRUE(keys.isVisible());
}

TEST_F(HtmlBox, TheTextTakesThePartsForm) {
  using velmora::client::messageBodyHtml;
  EXPECT_EQ(messageBodyHtml("one\ntwo"), "one<br>two");
  EXPECT_EQ(messageBodyHtml("<b>one</b>\ntwo"), "<b>one</b>\ntwo");  // HTML: set as it is
  // The attribute is renamed whatever its case and with a space before the equals sign; its value
  // stays.
  EXPECT_EQ(messageBodyHtml("<a href=\"https://x.test\" target=\"_blank\">x</a> <a TARGET =\"w\">y</a>"),
            "<a href=\"https://x.test\" x-target=\"_blank\">x</a> <a x-target=\"w\">y</a>");

  CHtmlMsgBox box(u"Line one\nLine two", u"Caption", 0, opener);
  box.show();
  auto* page = box.findChild<QTextBrowser*>(QString::number(ids::kMessageBody));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->toPlainText(), QString("Line one\nLine two"));
  // A <br> breaks the line inside one block. Two paragraphs would give the same plain text but a
  // count of 2.
  EXPECT_EQ(page->document()->blockCount(), 1);
}

// Clicks the link whose text is `text`, as a user would.
void clickLink(QTextBrowser& page, const QString& text) {
  QTextCursor cursor = page.document()->find(text);
  ASSERT_FALSE(cursor.isNull());
  // Drops the selection and puts the cursor after the first letter, so that the click falls inside
  // the link and not on its edge.
  cursor.setPosition(cursor.selectionStart() + 1);
  const QPoint at = page.cursorRect(cursor).center();
  QTest::mouseClick(page.viewport(), Qt::LeftButton, {}, at);
}

TEST_F(HtmlBox, OnlyHttpAndHttpsLinksReachTheUrlHandler) {
  CHtmlMsgBox box(u"<a href=\"javascript:alert(1)\">script</a> <a href=\"file:///etc/passwd\">file</a> "
                  u"<a href=\"C:\\Windows\\System32\\cmd.exe\">program</a> "
                  u"<a href=\"https://x.test/jobs\" target=\"_blank\">jobs</a>",
                  u"Caption", 0, opener);
  box.show();
  // The click points come from the laid-out page, so the window has to be on screen first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  auto* page = box.findChild<QTextBrowser*>(QString::number(ids::kMessageBody));
  for (const char* refused : {"script", "file", "program"}) clickLink(*page, refused);
  EXPECT_TRUE(opener.opened.empty());
  clickLink(*page, "jobs");
  ASSERT_EQ(opener.opened.size(), 1u);
  EXPECT_EQ(opener.opened[0], QUrl("https://x.test/jobs"));
  EXPECT_TRUE(box.isVisible());  // the box itself went nowhere
  // QTextBrowser by default loads a clicked link as its new source; an empty source shows that it
  // did not.
  EXPECT_EQ(page->source(), QUrl());
}

TEST_F(HtmlBox, WorkersShowBoxesThatTheWatcherMayCancel) {
  velmora::client::GuiDispatcher dispatcher;
  velmora::client::TrayClientState state;
  velmora::client::MessageBoxes boxes(dispatcher, state, opener);
  std::atomic<int> answer{0};
  std::thread worker([&] { answer = boxes.showMessage(u"Print now?", u"Velmora", 0x24); });
  auto* box = qttest::waitForWindow<CHtmlMsgBox>(QString::number(ids::kHtmlMessageBox));
  ASSERT_NE(box, nullptr);
  EXPECT_NE(state.currentMessageBox.load(), 0u);
  QTest::mouseClick(button(*box, ids::kButtonNo), Qt::LeftButton);
  // Polls before joining, because this thread also runs the box the worker is waiting for.
  EXPECT_TRUE(qttest::waitUntil([&] { return answer == 7; }));
  worker.join();
  EXPECT_EQ(state.currentMessageBox.load(), 0u);

  // The Short ID watcher cancels the open box from its own thread.
  std::thread second([&] { answer = boxes.showMessage(u"Your code: 1234", u"Velmora", 0x40); });
  ASSERT_TRUE(qttest::waitUntil([&] { return state.currentMessageBox.load() != 0; }));
  // The join holds up the GUI thread, so cancel must return without waiting for that thread to
  // close the box.
  std::thread([&] { boxes.cancel(state.currentMessageBox.load()); }).join();
  // Type 0x40 has a lone OK, which answers 1, and the first box left 7 here, so 2 can come from
  // the cancel alone.
  EXPECT_TRUE(qttest::waitUntil([&] { return answer == 2; }));
  second.join();
}

}  // namespace
