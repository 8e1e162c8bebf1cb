// The search tool's rules without widgets: sorting with its direction flags,
// the default-printer mark, what a selection allows, the edit boxes' menu,
// and the resizer's arithmetic.
#include <gtest/gtest.h>

#include "client/search/custom_edit.h"
#include "client/search/dialog_layout.h"
#include "client/search/resource_ids.h"
#include "client/search/result_list.h"
#include "client/search/result_rows.h"

namespace {

using namespace velmora::search;
namespace ids = velmora::search::ids;

std::vector<std::u16string> namesOf(const std::vector<ResultRow>& rows) {
  std::vector<std::u16string> names;
  for (const auto& row : rows) names.push_back(row.name);
  return names;
}

TEST(ResultRows, HeaderClicksSortTextColumnsAToZThenBackAndInstalledFirst) {
  std::vector<ResultRow> rows = {{.installed = false, .name = u"b", .location = u"2"},
                                 {.installed = true, .name = u"C", .location = u"1"},
                                 {.installed = false, .name = u"a", .location = u"3"}};
  SortFlags flags;
  sortResultRows(rows, kColumnName, flags.click(kColumnName));
  EXPECT_EQ(namesOf(rows), (std::vector<std::u16string>{u"a", u"b", u"C"}));  // case does not count
  sortResultRows(rows, kColumnName, flags.click(kColumnName));
  EXPECT_EQ(namesOf(rows), (std::vector<std::u16string>{u"C", u"b", u"a"}));
  // Another column's click sets the name's flag back: its next click is A to Z.
  sortResultRows(rows, kColumnLocation, flags.click(kColumnLocation));
  EXPECT_EQ(namesOf(rows), (std::vector<std::u16string>{u"C", u"b", u"a"}));
  EXPECT_EQ(flags.flag(kColumnName), 1);
  sortResultRows(rows, kColumnInstalled, flags.click(kColumnInstalled));
  EXPECT_TRUE(rows.front().installed);
  sortResultRows(rows, kColumnInstalled, flags.click(kColumnInstalled));
  EXPECT_TRUE(rows.back().installed);
  // Column 0 compares every row equal: the order stays.
  const auto before = namesOf(rows);
  sortResultRows(rows, kColumnEmpty, flags.click(kColumnEmpty));
  EXPECT_EQ(namesOf(rows), before);
}

TEST(ResultRows, TheDefaultPrinterIsMarkedAndColouredOnlyWhenInstalled) {
  const ResultRow installed{.installed = true, .name = u"B"};
  const ResultRow notInstalled{.installed = false, .name = u"B"};
  EXPECT_TRUE(isDefaultPrinterRow(installed, u"B"));
  EXPECT_FALSE(isDefaultPrinterRow(installed, u"b"));  // the exact name
  EXPECT_FALSE(isDefaultPrinterRow(notInstalled, u"B"));

  ResultRow defaultRow = installed;
  defaultRow.isDefault = true;
  EXPECT_EQ(nameColumnText(defaultRow), u"*B");
  EXPECT_EQ(rowBackground(defaultRow), kDefaultPrinterColour);  // cyan over green
  EXPECT_EQ(rowBackground(installed), kInstalledColour);
  EXPECT_EQ(rowBackground(notInstalled), std::nullopt);
  EXPECT_EQ(kDefaultPrinterColour, QColor(0, 255, 255));
  EXPECT_EQ(kInstalledColour, QColor(100, 255, 100));
}

TEST(ResultRows, TheSelectionDecidesButtonsAndContextMenu) {
  struct Case {
    int selected, installed;
    SelectionActions actions;
  } cases[] = {
      {0, 0, {false, false, std::nullopt}},
      {1, 1, {true, true, false}},
      {1, 0, {true, true, true}},
      {3, 3, {true, true, false}},
      {3, 0, {true, true, true}},
      {2, 1, {true, false, std::nullopt}},  // mixed: only the menu acts
  };
  for (const Case& c : cases) {
    const SelectionActions a = actionsForSelection(c.selected, c.installed);
    EXPECT_EQ(std::make_tuple(a.actionsEnabled, a.buttonsEnabled, a.showInstall),
              std::make_tuple(c.actions.actionsEnabled, c.actions.buttonsEnabled, c.actions.showInstall))
        << c.selected << " " << c.installed;
  }

  auto commands = [](const std::vector<MenuItem>& items) {
    std::vector<std::tuple<int, UINT, bool>> out;
    for (const auto& i : items) out.emplace_back(i.command, i.text, i.enabled);
    return out;
  };
  using Items = std::vector<std::tuple<int, UINT, bool>>;
  EXPECT_TRUE(contextMenuFor(0, 0, false).empty());
  EXPECT_EQ(commands(contextMenuFor(1, 0, false)), (Items{{ids::kCommandInstall, 139, true}}));
  EXPECT_EQ(commands(contextMenuFor(1, 1, true)),
            (Items{{ids::kCommandSetDefault, 136, true}, {ids::kCommandUninstall, 137, true},
                   {ids::kCommandProperties, 138, true}}));
  EXPECT_EQ(commands(contextMenuFor(2, 1, true)),
            (Items{{ids::kCommandInstallSelected, 139, true}, {ids::kCommandUninstallSelected, 137, true}}));
  EXPECT_EQ(commands(contextMenuFor(2, 2, true)),
            (Items{{ids::kCommandInstallSelected, 139, false}, {ids::kCommandUninstallSelected, 137, true}}));
  EXPECT_EQ(commands(contextMenuFor(2, 0, false)),
            (Items{{ids::kCommandInstallSelected, 139, true}, {ids::kCommandUninstallSelected, 137, false}}));
}

TEST(CustomEditMenu, ItemsAreGreyedWhereTheyCouldDoNothing) {
  struct Case {
    bool readOnly, selection, clipboard;
    EditMenuState state;
  } cases[] = {
      {false, false, false, {false, false, false, false}},  // an empty box, an empty clipboard
      {false, true, false, {true, true, false, true}},      // a selection: cut, copy and delete
      {false, false, true, {false, false, true, false}},
      {true, true, true, {false, true, false, false}},      // the read-only status line: only copy
      {true, false, true, {false, false, false, false}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(editMenuState(c.readOnly, c.selection, c.clipboard), c.state)
        << c.readOnly << c.selection << c.clipboard;
}

TEST(DialogLayoutArithmetic, EachFlagSetMovesAndStretchesAsItSays) {
  const LayoutEdges control{100, 50, 180, 70};
  struct Case {
    unsigned fx, fy;
    LayoutEdges expected;
  } cases[] = {
      {3, 3, {100, 50, 180, 70}},  // stays where it is, at its size
      {2, 1, {100, 90, 230, 110}},  // keeps its left edge, stretches right, moves down
      {2, 2, {100, 50, 230, 110}},  // grows by exactly dW and dH
      {5, 5, {150, 90, 230, 110}},  // follows the right and bottom edges at its size
      {0, 0, {112, 90, 230, 110}},  // left edge 100 x 450 / 400, cut; stretches both ways
  };
  for (const Case& c : cases)
    EXPECT_EQ(layoutEdges(control, c.fx, c.fy, 400, 300, 450, 340), c.expected) << c.fx << "," << c.fy;
  // A parent that had no width keeps the proportional edge where it was.
  EXPECT_EQ(layoutEdges(control, 0, 3, 0, 300, 450, 300).left, 100);
}

}  // namespace
