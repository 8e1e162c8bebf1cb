// The search dialog's other commands: the start settings, the default
// printer, the printer properties, the context menu, the buttons while an
// edit box has the focus, and a request's progress window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <platform/printer_tool_journal.h>

#include <atomic>

#include "client/search/progress_window.h"
#include "client/search/resource_ids.h"
#include "client/search/search_dialog.h"
#include "common/config_keys.h"
#include "common/printer_helpers.h"
#include "common/product.h"
#include "common/registry_helpers.h"
#include "qt_test_support.h"
#include "search_tool_fixture.h"
#include "support/fake_pipe_server.h"
#include "test_server/search_side.h"

namespace {

using namespace velmora::search;
using namespace searchtest;
namespace ids = velmora::search::ids;

class SearchActions : public SearchDialogTest {
 protected:
  template <typename T>
  T* control(int id) {
    return dialog_->findChild<T*>(QString::number(id));
  }
  QString cell(int row, int column) { return rows().data(rows().index(row, column), Qt::DisplayRole).toString(); }
};

TEST_F(SearchActions, AutoSearchRunsAtStartWithTheUsersSearchStringAndWinsOverTheInstalledList) {
  addInstalledQueue(u"uuid-z", u"Z", u"Office Laser");
  setMachineNumber(u"AutoSearch", 1);
  setMachineNumber(u"ListInstalledPrinters", 1);
  ASSERT_TRUE(regSetString(HKEY_LOCAL_MACHINE, config_keys::kRoot, u"SearchString", u"Machine"));
  ASSERT_TRUE(regSetString(HKEY_CURRENT_USER, config_keys::kRoot, u"SearchString", u"User"));
  server_.on(17, peer::answerPrinterSearch({{.queueUuid = "uuid-a", .name = u"A"}}));
  open();
  ASSERT_TRUE(qttest::waitUntil([&] { return rows().rowCount() == 1; }));
  EXPECT_EQ(cell(0, kColumnName), QStringLiteral("A"));
  EXPECT_EQ(control<QLineEdit>(ids::kNameEdit)->text(), QStringLiteral("User"));
  EXPECT_EQ(peer::readPrinterSearch(server_.request(0)).name, u"User");
}

TEST_F(SearchActions, SetAsDefaultMarksTheRowAndPropertiesRunThePrinterTool) {
  addInstalledQueue(u"uuid-x", u"X", u"Office Laser");
  addInstalledQueue(u"uuid-z", u"Z", u"Office Laser");
  ASSERT_TRUE(setDefaultPrinterName(u"X"));
  setMachineNumber(u"ListInstalledPrinters", 1);
  open();
  ASSERT_EQ(rows().rowCount(), 2);
  EXPECT_EQ(cell(0, kColumnName), QStringLiteral("*X"));
  selectRows({1});
  QTest::keyClick(dialog_.get(), Qt::Key_D, Qt::AltModifier);
  EXPECT_EQ(control<QLineEdit>(ids::kStatusLine)->text(), QStringLiteral("Default printer has been set to Z"));
  EXPECT_EQ(getDefaultPrinterName(), u"Z");
  EXPECT_EQ(cell(0, kColumnName), QStringLiteral("X"));
  EXPECT_EQ(cell(1, kColumnName), QStringLiteral("*Z"));

  selectRows({1});
  QTest::keyClick(dialog_.get(), Qt::Key_P, Qt::AltModifier);
  EXPECT_TRUE(qttest::waitUntil([] { return platform::readPrinterPropertiesJournal() == std::vector<std::u16string>{u"Z"}; }));
  // Several rows: the keys of one printer do nothing.
  selectRows({0, 1});
  QTest::keyClick(dialog_.get(), Qt::Key_D, Qt::AltModifier);
  EXPECT_EQ(getDefaultPrinterName(), u"Z");
}

TEST_F(SearchActions, AnEditBoxWithTheFocusDisablesTheButtonsUntilTheListHasIt) {
  server_.on(17, peer::answerPrinterSearch({{.queueUuid = "uuid-a", .name = u"A"}, {.queueUuid = "uuid-b", .name = u"B"}}));
  open();
  dialog_->search();
  ASSERT_EQ(rows().rowCount(), 2);
  selectRows({0});
  auto* uninstall = control<QPushButton>(ids::kUninstallButton);
  auto* install = control<QPushButton>(ids::kInstallButton);
  EXPECT_TRUE(install->isEnabled());
  EXPECT_FALSE(install->isHidden());
  EXPECT_TRUE(uninstall->isHidden());
  control<QLineEdit>(ids::kNameEdit)->setFocus();
  ASSERT_TRUE(qttest::waitUntil([&] { return !install->isEnabled(); }));
  EXPECT_FALSE(dialog_->actionsEnabled());
  dialog_->resultList().setFocus();
  EXPECT_TRUE(qttest::waitUntil([&] { return install->isEnabled(); }));

  // Two rows: the multi-selection menu, its install item enabled.
  selectRows({0, 1});
  std::unique_ptr<QMenu> menu(dialog_->createContextMenu());
  ASSERT_NE(menu, nullptr);
  const auto actions = menu->actions();
  ASSERT_EQ(actions.size(), 2);
  EXPECT_EQ(actions[0]->objectName(), QString::number(ids::kCommandInstallSelected));
  EXPECT_TRUE(actions[0]->isEnabled());
  EXPECT_FALSE(actions[1]->isEnabled());
  dialog_->resultList().clearSelection();
  EXPECT_EQ(dialog_->createContextMenu(), nullptr);
}

TEST_F(SearchActions, ResetClearsTheCriteriaTheListAndTheStatus) {
  server_.on(17, peer::answerPrinterSearch({{.queueUuid = "uuid-a", .name = u"A"}}));
  open();
  control<QLineEdit>(ids::kNameEdit)->setText(QStringLiteral("Off"));
  control<QLineEdit>(ids::kModelEdit)->setText(QStringLiteral("Laser"));
  dialog_->search();
  ASSERT_EQ(rows().rowCount(), 1);
  QTest::mouseClick(control<QPushButton>(ids::kResetButton), Qt::LeftButton);
  EXPECT_EQ(rows().rowCount(), 0);
  EXPECT_EQ(control<QLineEdit>(ids::kNameEdit)->text(), QString());
  EXPECT_EQ(control<QLineEdit>(ids::kModelEdit)->text(), QString());
  EXPECT_EQ(control<QLineEdit>(ids::kStatusLine)->text(), QString());
  EXPECT_EQ(control<QLineEdit>(ids::kRegionText)->text(), QStringLiteral("All regions"));
}

CInstallDialog* progressWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* window = dynamic_cast<CInstallDialog*>(w)) return window;
  return nullptr;
}

TEST_F(SearchActions, TheProgressWindowSitsBesideTheDialogAnimatesAndHidesWhileItIsMinimised) {
  std::atomic<bool> release{false};
  testsupport::FakePipeServer service(product::kServicePipeName, [&](const testsupport::Bytes&) {
    // The service works until the test lets it answer.
    while (!release.load()) Sleep(5);
    return testsupport::Bytes{1, 0, 0, 0, 0, 0};
  });
  auto minimised = std::make_shared<std::atomic<bool>>(false);
  const QRect dialog(200, 100, 600, 400);
  uint32_t reply = 99;
  auto* run = new QueueRequestRun({kInstallRequest, u"uuid-x", u"X"}, dialog, minimised,
                                  [&](const QueueRequest&, uint32_t r) { reply = r; });
  run->start();
  CInstallDialog* window = progressWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->pos(), QPoint(dialog.right() + 1 - 100, 160));
  EXPECT_FALSE(window->isEnabled());
  std::set<QString> texts;
  ASSERT_TRUE(qttest::waitUntil([&] {
    texts.insert(window->text());
    return texts.size() == 4;
  }));
  EXPECT_EQ(texts, (std::set<QString>{"Installing - please wait\n.", "Installing - please wait\n..",
                                      "Installing - please wait\n...", "Installing - please wait\n...."}));
  minimised->store(true);
  EXPECT_TRUE(qttest::waitUntil([&] { return window->isHidden(); }));
  minimised->store(false);
  EXPECT_TRUE(qttest::waitUntil([&] { return window->isVisible(); }));
  release = true;
  ASSERT_TRUE(qttest::waitUntil([&] { return reply == 1; }));
  EXPECT_EQ(boxes_.count(), 0u);
  EXPECT_TRUE(qttest::waitUntil([] { return progressWindow() == nullptr; }));
}

TEST(ProgressText, DotsRunFromOneToFourTwicePerCycle) {
  for (int step = 0; step < 8; ++step)
    EXPECT_EQ(progressStepText(u"Busy", step), u"Busy\n" + std::u16string(static_cast<size_t>(step % 4 + 1), u'.'));
}

}  // namespace
