// The rules of the search dialog's result list, free of widgets: the row
// record, the default-printer mark, the sort comparison with its direction
// flags, and what the selection allows (buttons and context menu).
#pragma once

#include <windows.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace velmora::search {

// One row: a printer the server found, or a queue installed here.
struct ResultRow {
  bool installed = false;
  std::u16string name{}, location{}, model{}, comment{}, queueUuid{};
  bool isDefault = false;  // shown as "*" and the name
};

// The Windows default printer's row: installed and named exactly so.
bool isDefaultPrinterRow(const ResultRow& row, const std::u16string& defaultPrinter);
// Column 2's text: the name, with "*" before it for the default printer.
std::u16string nameColumnText(const ResultRow& row);

// The list's columns.
enum ResultColumn { kColumnEmpty = 0, kColumnInstalled, kColumnName, kColumnLocation, kColumnModel, kColumnComment };
inline constexpr int kColumnCount = 6;

// Negative, 0 or positive as a sorts before, with or after b. Column 1 by
// the installed mark (flag 1: "No" first); columns 2 to 5 by their text
// without regard to case (flag 0: A to Z); column 0 and any other: equal.
int compareResultRows(const ResultRow& a, const ResultRow& b, int column, int flag);

// The direction flags of the six columns; a header click turns its own
// column round and sets the others of 1 to 5 back to 1.
class SortFlags {
 public:
  // The flag to sort the column with.
  int click(int column);
  int flag(int column) const { return flags_.at(static_cast<size_t>(column)); }

 private:
  std::array<int, kColumnCount> flags_{0, 1, 1, 1, 1, 1};
};

// Sorts the rows stably by the column.
void sortResultRows(std::vector<ResultRow>& rows, int column, int flag);

// What a selection allows, for the Install and Uninstall buttons.
struct SelectionActions {
  bool actionsEnabled = false;
  bool buttonsEnabled = false;
  // true: Install shows and Uninstall hides; false: the other way round;
  // none: as they were.
  std::optional<bool> showInstall{};
};
SelectionActions actionsForSelection(int selectedRows, int installedSelectedRows);

// The context menu of a selection: its items in order.
struct MenuItem {
  int command = 0;
  UINT text = 0;
  bool enabled = true;
};
// markRowInstalled: the row at the selection mark, for a single selection.
std::vector<MenuItem> contextMenuFor(int selectedRows, int installedSelectedRows, bool markRowInstalled);

}  // namespace velmora::search
