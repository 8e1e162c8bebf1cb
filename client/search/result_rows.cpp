/*
 * Decides how result rows are named, ordered and acted upon, without touching any widget. A header
 * click goes through SortFlags::click, whose returned flag is then given to sortResultRows. The
 * selection's counts lead separately to the button states and to the context menu.
 */
#include "result_rows.h"

#include <algorithm>

#include "client/search/resource_ids.h"
#include "common/string_helpers.h"

namespace velmora::search {

bool isDefaultPrinterRow(const ResultRow& row, const std::u16string& defaultPrinter) {
  return row.installed && row.name == defaultPrinter;
}

std::u16string nameColumnText(const ResultRow& row) { return row.isDefault ? u"*" + row.name : row.name; }

namespace {

// Points into the row, so the result lives only as long as the row does. Null marks a column
// without text of its own.
const std::u16string* columnText(const ResultRow& row, int column) {
  switch (column) {
    case kColumnName: return &row.name;
    case kColumnLocation: return &row.location;
    case kColumnModel: return &row.model;
    case kColumnComment: return &row.comment;
    default: return nullptr;
  }
}

}  // namespace

int compareResultRows(const ResultRow& a, const ResultRow& b, int column, int flag) {
  if (column == kColumnInstalled) {
    const int order = static_cast<int>(a.installed) - static_cast<int>(b.installed);
    // The flag works the other way round here than for text. A first click gives flag 0, which
    // puts installed rows first in this column but sorts text columns A to Z.
    return flag == 1 ? order : -order;
  }
  const std::u16string* left = columnText(a, column);
  const std::u16string* right = columnText(b, column);
  if (!left || !right) return 0;
  const int order = toUpperCase(*left).compare(toUpperCase(*right));
  return flag == 0 ? order : -order;
}

int SortFlags::click(int column) {
  if (column < 0 || column >= kColumnCount) return 0;
  // Read before the loop sets the flags to 1, or the column's own direction would be lost.
  // Clicking column 2 twice gives 0, then 1; clicking column 3 then gives 0 and leaves column 2 at
  // 1.
  const int old = flags_[static_cast<size_t>(column)];
  for (int c = kColumnInstalled; c < kColumnCount; ++c) flags_[static_cast<size_t>(c)] = 1;
  flags_[static_cast<size_t>(column)] = old == 0 ? 1 : 0;
  return flags_[static_cast<size_t>(column)];
}

void sortResultRows(std::vector<ResultRow>& rows, int column, int flag) {
  // Equal rows keep their order, so sorting by name and then by model leaves names ordered within
  // each model. Column 0 compares equal throughout and changes nothing.
  std::stable_sort(rows.begin(), rows.end(), [column, flag](const ResultRow& a, const ResultRow& b) {
    return compareResultRows(a, b, column, flag) < 0;
  });
}

SelectionActions actionsForSelection(int selectedRows, int installedSelectedRows) {
  if (selectedRows <= 0) return {};
  if (installedSelectedRows == selectedRows) return {.actionsEnabled = true, .buttonsEnabled = true, .showInstall = false};
  if (installedSelectedRows == 0) return {.actionsEnabled = true, .buttonsEnabled = true, .showInstall = true};
  // Mixed: only the multi-selection menu acts.
  return {.actionsEnabled = true, .buttonsEnabled = false};
}

std::vector<MenuItem> contextMenuFor(int selectedRows, int installedSelectedRows, bool markRowInstalled) {
  if (selectedRows <= 0) return {};
  // For one row only markRowInstalled decides; installedSelectedRows is not consulted.
  if (selectedRows == 1) {
    if (!markRowInstalled) return {{ids::kCommandInstall, ids::kStringMenuInstall}};
    return {{ids::kCommandSetDefault, ids::kStringMenuSetDefault},
            {ids::kCommandUninstall, ids::kStringMenuUninstall},
            {ids::kCommandProperties, ids::kStringMenuProperties}};
  }
  // Both items are always listed and only their enabled state varies. With 3 rows selected, 1
  // installed enables both, while 3 installed disables Install.
  return {{ids::kCommandInstallSelected, ids::kStringMenuInstall, installedSelectedRows < selectedRows},
          {ids::kCommandUninstallSelected, ids::kStringMenuUninstall, installedSelectedRows > 0}};
}

}  // namespace velmora::search
