// CHUXSearchToolDlg: the search tool's main window. The user searches the
// active print server for printers by name, region, location and model,
// sees the printers found (or the queues installed here) in a sortable
// list, installs and removes queues through the client service, sets a
// queue's printer as the default printer and opens its properties.
#pragma once

#include <QDialog>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "client/search/dialog_layout.h"
#include "client/search/queue_requests.h"
#include "client/search/region_dialog.h"
#include "client/search/region_state.h"
#include "client/search/result_list.h"
#include "common/trans/search_records.h"

class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;

namespace velmora::search {

class CustomEdit;

class CHUXSearchToolDlg : public QDialog {
 public:
  explicit CHUXSearchToolDlg(QWidget* parent = nullptr);
  ~CHUXSearchToolDlg() override;

  // The start of the dialog (OnInitDialog); runs once, when it first shows.
  void initialise();
  bool initialised() const { return initialised_; }

  // The commands, as the buttons, keys and menus give them.
  void search();
  void reset();
  void chooseRegion();
  void installOrUninstallSelected(bool uninstall);
  void setAsDefaultPrinter();
  void showProperties();
  void sortByColumn(int column);
  // The context menu of the list's selection; none without a selection.
  QMenu* createContextMenu();
  void showAbout();

  // The private "are you me" answer of a running instance: brings the dialog
  // to the front, restoring it when minimised.
  void bringToFront();

  CListCtrlWithCustomDraw& resultList() { return *list_; }
  const RegionState& regionState() const { return region_; }
  bool actionsEnabled() const { return actionsEnabled_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void createControls();
  void createShortcuts();
  void insertColumns();
  void equaliseButtonWidths();
  void setUpRegion();
  void readStartSettings();
  void updateTitle();
  void updateActionButtons();
  void disableActions();
  void setStatus(const std::u16string& text);
  void showContextMenuAt(const QPoint& globalPosition);
  void addSearchResults(trans::CHUXCommClass& command, const std::vector<std::u16string>& installed,
                        const std::u16string& defaultPrinter);
  void listInstalledPrinters(bool showHooked);
  void startRequests(std::vector<QueueRequest> requests);
  void onWorkerResult(const QueueRequest& request, uint32_t reply);
  void refreshRows(const std::u16string& resultText);
  int installedCountOf(const std::vector<int>& rows);
  bool singleOrNoSelection();

  RegionState region_;
  DirectorySettings directory_;
  PrinterLocation* regionDialog_ = nullptr;
  trans::PrinterSearchCriteria criteria_;
  bool showsInstalledList_ = true;
  bool actionsEnabled_ = false;
  bool initialised_ = false;
  const std::shared_ptr<std::atomic<bool>> minimised_ = std::make_shared<std::atomic<bool>>(false);
  int initialWindowWidth_ = 0;
  DWORD windowsMajorVersion_ = 0;
  SortFlags sortFlags_;
  DialogLayout layout_;

  CustomEdit* name_ = nullptr;
  CustomEdit* location_ = nullptr;
  CustomEdit* model_ = nullptr;
  CustomEdit* status_ = nullptr;
  QLineEdit* regionText_ = nullptr;
  QPushButton* searchButton_ = nullptr;
  QPushButton* resetButton_ = nullptr;
  QPushButton* regionButton_ = nullptr;
  QPushButton* install_ = nullptr;
  QPushButton* uninstall_ = nullptr;
  QCheckBox* colour_ = nullptr;
  QCheckBox* duplex_ = nullptr;
  CListCtrlWithCustomDraw* list_ = nullptr;
};

}  // namespace velmora::search
