// The search dialog's result list: a model that owns the row records and
// shows them in six columns, and the view that colours the rows of the
// default printer (cyan) and of installed queues (light green).
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QTableView>

#include <optional>
#include <vector>

#include "client/search/result_rows.h"

namespace velmora::search {

inline const QColor kDefaultPrinterColour(0, 255, 255);
inline const QColor kInstalledColour(100, 255, 100);

// The row's background: the default printer's mark wins over installed;
// none keeps the list's own colour.
std::optional<QColor> rowBackground(const ResultRow& row);

class ResultListModel : public QAbstractTableModel {
 public:
  explicit ResultListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  const std::vector<ResultRow>& rows() const { return rows_; }
  const ResultRow& row(int index) const { return rows_.at(static_cast<size_t>(index)); }
  void clear();
  void append(ResultRow row);
  void removeAt(int index);
  // Changes a row in place and redraws it.
  void update(int index, const ResultRow& row);
  void sortBy(int column, int flag);

  QString headerText(int column) const { return headers_.at(static_cast<size_t>(column)); }

 private:
  QString cellText(const ResultRow& row, int column) const;

  std::vector<ResultRow> rows_;
  std::vector<QString> headers_;
  QString yes_, no_;
};

class CListCtrlWithCustomDraw : public QTableView {
 public:
  explicit CListCtrlWithCustomDraw(QWidget* parent = nullptr);
  ResultListModel& results() { return *model_; }

  // The selected rows, in list order.
  std::vector<int> selectedRows() const;
  // The row at the selection mark (the current row); -1 without one.
  int selectionMark() const;

 private:
  ResultListModel* model_;
};

}  // namespace velmora::search
