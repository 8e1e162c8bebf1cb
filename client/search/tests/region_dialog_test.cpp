// The region dialog against the test server's location tree: the path it
// opens along, the region chosen, and "Select all".
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <map>

#include "client/search/region_dialog.h"
#include "client/search/resource_ids.h"
#include "client/search/search_dialog.h"
#include "qt_test_support.h"
#include "search_tool_fixture.h"
#include "test_server/search_side.h"

namespace {

using namespace velmora::search;
using namespace searchtest;
namespace ids = velmora::search::ids;

// The server's tree: the children of each location.
using Tree = std::map<int32_t, std::vector<peer::LocationRecordFields>>;
peer::Handler answerChildren(Tree tree) {
  return [tree](peer::Exchange& e) {
    const auto asked = peer::readLocationRequest(e.request);
    const auto found = tree.find(asked.parentId);
    if (found == tree.end()) {
      peer::scripted({.closeAtOnce = true})(e);
      return;
    }
    peer::answerLocations({.entries = found->second})(e);
  };
}

const Tree kTree = {
    {0, {{.id = 1, .name = u"Site1", .hasChildren = 1}, {.id = 2, .name = u"Site2", .hasChildren = 1}}},
    {1, {{.id = 11, .name = u"Building1", .hasChildren = 0}, {.id = 12, .name = u"Building2", .hasChildren = 0}}},
    {2, {{.id = 21, .name = u"Depot", .hasChildren = 0}}},
};

QTreeWidget& treeOf(QDialog& dialog) { return *dialog.findChild<QTreeWidget*>(QString::number(ids::kRegionTree)); }
QString currentText(QDialog& dialog) {
  QTreeWidgetItem* item = treeOf(dialog).currentItem();
  return item ? item->text(0) : QString();
}

class RegionDialog : public SearchToolTest {
 protected:
  RegionState state_;
  DirectorySettings settings_{.ouMatch = 1};
};

TEST_F(RegionDialog, TheFirstOpeningFollowsTheDirectoryAndTheNextTheRegionChosen) {
  server_.on(62, answerChildren(kTree));
  state_.ouLevels = {u"Site1", u"Building1"};
  PrinterLocation dialog(state_, settings_);
  QString opened;
  actOnModalDialog(QString::number(ids::kRegionDialog), [&](QDialog& region) {
    opened = currentText(region);
    QTreeWidgetItem* site1 = treeOf(region).topLevelItem(0);
    ASSERT_EQ(site1->childCount(), 2);
    treeOf(region).setCurrentItem(site1->child(1));  // Building2
    region.accept();
  });
  EXPECT_EQ(dialog.exec(), QDialog::Accepted);
  EXPECT_EQ(opened, QStringLiteral("Building1"));
  EXPECT_EQ(state_.chosenLocationId, 12);
  EXPECT_EQ(state_.chosenPath, (std::vector<std::u16string>{u"Site1", u"Building2"}));
  EXPECT_EQ(state_.regionText, u"\\Site1\\Building2");

  actOnModalDialog(QString::number(ids::kRegionDialog), [&](QDialog& region) {
    opened = currentText(region);
    region.reject();
  });
  EXPECT_EQ(dialog.exec(), QDialog::Rejected);
  EXPECT_EQ(opened, QStringLiteral("Building2"));
  EXPECT_EQ(state_.chosenLocationId, 12);
}

TEST_F(RegionDialog, SelectAllInTheSearchDialogGivesAllRegionsAndLocationZero) {
  server_.on(62, answerChildren(kTree));
  CHUXSearchToolDlg search;
  search.show();
  ASSERT_TRUE(qttest::waitUntil([&] { return search.initialised(); }));
  actOnModalDialog(QString::number(ids::kRegionDialog), [&](QDialog& region) {
    treeOf(region).setCurrentItem(treeOf(region).topLevelItem(1));
    region.accept();
  });
  search.chooseRegion();
  EXPECT_EQ(search.regionState().chosenLocationId, 2);
  EXPECT_EQ(search.findChild<QLineEdit*>(QString::number(ids::kRegionText))->text(), QStringLiteral("\\Site2"));

  actOnModalDialog(QString::number(ids::kRegionDialog), [&](QDialog& region) {
    QTest::mouseClick(region.findChild<QPushButton*>(QString::number(ids::kSelectAll)), Qt::LeftButton);
  });
  search.chooseRegion();
  EXPECT_EQ(search.regionState().chosenLocationId, 0);
  EXPECT_EQ(search.findChild<QLineEdit*>(QString::number(ids::kRegionText))->text(), QStringLiteral("All regions"));
}

}  // namespace
