/*
 * Keeps the search results as row records and presents them to a Qt table view. The model owns the
 * rows, and each change to them is wrapped in the notifications that keep attached views in step.
 * The view creates its model, and callers change rows through results(). Row numbers from the
 * view's selection index the model's rows directly, and they hold only until rows are removed or
 * sorted.
 */
#include "result_list.h"

#include <QHeaderView>

#include <algorithm>

#include "client/search/resource_ids.h"
#include "client/search/qt_text.h"

namespace velmora::search {

std::optional<QColor> rowBackground(const ResultRow& row) {
  if (nameColumnText(row).starts_with(u'*')) return kDefaultPrinterColour;
  if (row.installed) return kInstalledColour;
  return std::nullopt;
}

// The headers stand in the order of ResultColumn, because headerData uses the column number as
// index. All texts are loaded once here and not looked up again.
ResultListModel::ResultListModel(QObject* parent)
    : QAbstractTableModel(parent),
      headers_{QString(),
               resourceText(ids::kStringInstalled),
               resourceText(ids::kStringName),
               resourceText(ids::kStringLocation),
               resourceText(ids::kStringModel),
               resourceText(ids::kStringComment)},
      yes_(resourceText(ids::kStringYes)),
      no_(resourceText(ids::kStringNo)) {}

int ResultListModel::rowCount(const QModelIndex& parent) const {
  // A valid parent asks for the children of a cell, and a table's cells have none.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ResultListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QString ResultListModel::cellText(const ResultRow& row, int column) const {
  switch (column) {
    case kColumnInstalled: return row.installed ? yes_ : no_;
    case kColumnName: return toQString(nameColumnText(row));
    case kColumnLocation: return toQString(row.location);
    case kColumnModel: return toQString(row.model);
    case kColumnComment: return toQString(row.comment);
    default: return {};
  }
}

QVariant ResultListModel::data(const QModelIndex& index, int role) const {
  // The row is checked before it is used as index, so an index past the end gives an empty value.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const ResultRow& r = rows_[static_cast<size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: return cellText(r, index.column());
    case Qt::BackgroundRole:
      if (auto colour = rowBackground(r)) return *colour;
      return {};
    case Qt::TextAlignmentRole:
      return index.column() == kColumnInstalled ? QVariant(Qt::AlignCenter) : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    default: return {};
  }
}

QVariant ResultListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumnCount) return {};
  return headers_[static_cast<size_t>(section)];
}

void ResultListModel::clear() {
  // A reset makes views drop their selection and current row, so selectionMark() gives -1
  // afterwards.
  beginResetModel();
  rows_.clear();
  endResetModel();
}

void ResultListModel::append(ResultRow row) {
  // Taken before the insertion, the row count is the new row's index. Qt must be told of it before
  // rows_ changes.
  const int at = rowCount();
  beginInsertRows({}, at, at);
  rows_.push_back(std::move(row));
  endInsertRows();
}

// Later rows move up by one. To remove rows 2 and 5, take 5 first; after removing 2, the old row 5
// would be row 4.
void ResultListModel::removeAt(int index) {
  if (index < 0 || index >= rowCount()) return;
  beginRemoveRows({}, index, index);
  rows_.erase(rows_.begin() + index);
  endRemoveRows();
}

void ResultListModel::update(int index, const ResultRow& row) {
  if (index < 0 || index >= rowCount()) return;
  rows_[static_cast<size_t>(index)] = row;
  // The range spans the whole row, since a changed installed or default mark alters the background
  // of every cell.
  emit dataChanged(this->index(index, 0), this->index(index, kColumnCount - 1));
}

// Reorders rows_ itself, so a row number taken earlier may then name another record. The model
// stores no direction; the caller supplies the flag.
void ResultListModel::sortBy(int column, int flag) {
  emit layoutAboutToBeChanged();
  sortResultRows(rows_, column, flag);
  emit layoutChanged();
}

CListCtrlWithCustomDraw::CListCtrlWithCustomDraw(QWidget* parent)
    : QTableView(parent), model_(new ResultListModel(this)) {
  setObjectName(QString::number(ids::kResultList));
  setModel(model_);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setShowGrid(true);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  verticalHeader()->hide();
  // Clickable headers report clicks, but Qt's own sorting stays off; the order changes only
  // through sortBy.
  horizontalHeader()->setSectionsClickable(true);
  horizontalHeader()->setSortIndicatorShown(false);
  // Lets a column shrink to no width at all, which Qt's default minimum would prevent.
  horizontalHeader()->setMinimumSectionSize(0);
}

std::vector<int> CListCtrlWithCustomDraw::selectedRows() const {
  std::vector<int> rows;
  for (const QModelIndex& index : selectionModel()->selectedRows()) rows.push_back(index.row());
  // Qt promises no order for the selected indexes.
  std::sort(rows.begin(), rows.end());
  return rows;
}

int CListCtrlWithCustomDraw::selectionMark() const {
  const QModelIndex current = currentIndex();
  return current.isValid() ? current.row() : -1;
}

}  // namespace velmora::search
