// The search dialog with the running client service: a printer found on the
// server is installed as a queue for real, and removed again.
#include <gtest/gtest.h>

#include <QTest>

#include "client/huxservice/tests/queue_install_fixture.h"
#include "client/search/message_box.h"
#include "client/search/queue_requests.h"
#include "client/search/resource_ids.h"
#include "client/search/search_dialog.h"
#include "qt_test_support.h"
#include "test_server/search_side.h"

namespace {

using namespace velmora::search;
using installtest::kQueueId;

// Builds on the installation fixture, not on SearchToolTest, and therefore shortens the request
// timings and records the boxes itself. The base SetUp runs first.
class SearchWithService : public installtest::QueueInstallTest {
 protected:
  void SetUp() override {
    QueueInstallTest::SetUp();
    saved_ = requestTimings();
    using std::chrono::milliseconds;
    requestTimings() = {.stagger = milliseconds(30), .dotStep = milliseconds(10), .successShown = milliseconds(30)};
    setMessageBoxRecorder([this](const MessageBoxRecord& box) {
      boxes_.push_back(box.text.toStdString());
      return 1;
    });
  }
  void TearDown() override {
    // The handler writes into a member of this fixture, so it must be gone before the fixture is.
    setMessageBoxRecorder(nullptr);
    requestTimings() = saved_;
  }
  // Gives an empty text unless there is exactly one row, so a wait for "Yes" or "No" simply goes
  // on while the list is empty.
  QString installedMark() {
    auto& rows = dialog_->resultList().results();
    return rows.rowCount() == 1 ? rows.data(rows.index(0, kColumnInstalled), Qt::DisplayRole).toString() : QString();
  }
  // The window is activated afresh for each key press, because the progress windows of an earlier
  // request may have taken the activation.
  void pressOnFirstRow(Qt::Key key) {
    dialog_->activateWindow();
    ASSERT_TRUE(qttest::waitUntil([&] { return dialog_->isActiveWindow(); }));
    auto& list = dialog_->resultList();
    list.setFocus();
    list.selectRow(0);
    QTest::keyClick(dialog_.get(), key, Qt::AltModifier);
  }

  RequestTimings saved_;
  std::vector<std::string> boxes_;
  std::unique_ptr<CHUXSearchToolDlg> dialog_;
};

TEST_F(SearchWithService, AFoundPrinterIsInstalledAndRemovedThroughTheService) {
  server_.on(8, peer::runInstallExchange(installtest::installScript(installtest::ServedQueue{})));
  // The record carries the same UUID as the queue the service installs. That is how the dialog can
  // tell that this row has become installed.
  server_.on(17, peer::answerPrinterSearch({{.printerId = 3,
                                             .queueUuid = wideToUtf8(kQueueId),
                                             .name = u"Office 1",
                                             .location = u"Floor 2",
                                             .model = installtest::kInboxModel}}));
  startService();
  dialog_ = std::make_unique<CHUXSearchToolDlg>();
  dialog_->show();
  ASSERT_TRUE(qttest::waitUntil([&] { return dialog_->initialised(); }));
  dialog_->search();
  // Read without a wait: the rows are expected to be there when search() returns.
  ASSERT_EQ(installedMark(), QStringLiteral("No"));

  pressOnFirstRow(Qt::Key_I);
  ASSERT_TRUE(qttest::waitUntil([&] { return installedMark() == QStringLiteral("Yes"); }, std::chrono::seconds(60)));
  // The mark is only the dialog's view. The queue record and the spooler's printer are checked
  // separately, here and after the removal.
  EXPECT_TRUE(queueExists(kQueueId));
  EXPECT_TRUE(canOpenPrinter(u"Office 1"));

  pressOnFirstRow(Qt::Key_U);
  ASSERT_TRUE(qttest::waitUntil([&] { return installedMark() == QStringLiteral("No"); }, std::chrono::seconds(60)));
  EXPECT_FALSE(queueExists(kQueueId));
  EXPECT_FALSE(canOpenPrinter(u"Office 1"));
  // The streamed part is evaluated only when the check fails, so front() is never called on an
  // empty vector.
  EXPECT_TRUE(boxes_.empty()) << boxes_.front();
  // The dialog goes first, while the service it talks to is still running.
  dialog_.reset();
  stopService();
}

}  // namespace
