// The billing code picker (ClientBillingTabDlg, dialog 172): a search page
// (174) that lists the codes a search finds, in the server's order, and,
// when the setting ClientBillingBrowse is on, a browse page (173) with the
// server's code tree, three levels at a time, each level loaded as it is
// opened. A page's OK ends the picker with its code; Cancel and Escape end
// it without.
#pragma once

#include <QDialog>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "billing_dialog.h"
#include "dialog_worker.h"

class QLayout;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace velmora::client {

class MessageBoxes;

// What both pages share: their own conversation, the picked code, and the
// OK and Cancel buttons that end the picker.
class BillingPickerPage : public QWidget {
 public:
  BillingPickerPage(int id, const BillingConnection& connection, QDialog& picker);
  const std::optional<std::u16string>& picked() const { return picked_; }
  void clearPick() { picked_.reset(); }

 protected:
  // Ends the picker, with this page's code or without.
  void endPicker(std::optional<std::u16string> code);
  // The OK and Cancel row, for the page's layout.
  QLayout* buttonRow();
  QPushButton* ok() const { return ok_; }

  std::unique_ptr<ClientBilling> billing_;
  DialogWorker worker_{this};

 private:
  QDialog& picker_;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  std::optional<std::u16string> picked_;
};

class ClientBillingSearchDlg : public BillingPickerPage {
 public:
  ClientBillingSearchDlg(const BillingConnection& connection, MessageBoxes& boxes, QDialog& picker);

 private:
  void onSearch();
  void showResults(bool found, std::vector<trans::BillingCodeEntry> entries);
  void onRowClicked();

  MessageBoxes& boxes_;
  QLineEdit* text_ = nullptr;
  QPushButton* search_ = nullptr;
  QTreeWidget* list_ = nullptr;
  std::vector<trans::BillingCodeEntry> rows_;  // in the order shown
  std::optional<std::u16string> candidate_;    // the code of the row clicked
};

class ClientBillingBrowseDlg : public BillingPickerPage {
 public:
  ClientBillingBrowseDlg(const BillingConnection& connection, MessageBoxes& boxes, QDialog& picker);

  // One level of the tree as it came, with the levels below it loaded with
  // it; a level whose request failed is empty and marked.
  struct Level {
    bool failed = false;
    std::vector<std::pair<trans::BillingCodeEntry, std::optional<Level>>> entries;  // in the order shown
  };

 private:
  // Loads the children of an item (none: the top level) `depth` levels
  // deep.
  void load(QTreeWidgetItem* item, int depth);
  void insert(QTreeWidgetItem* parent, const Level& level);
  void forget(QTreeWidgetItem* item);
  void onSelected();
  void onOk();
  const trans::BillingCodeEntry* selectedEntry() const;

  MessageBoxes& boxes_;
  QTreeWidget* tree_ = nullptr;
  std::map<uint32_t, trans::BillingCodeEntry> entries_;
  std::map<uint32_t, QTreeWidgetItem*> items_;
};

class ClientBillingTabDlg : public QDialog {
 public:
  ClientBillingTabDlg(const BillingConnection& connection, MessageBoxes& boxes, bool withBrowsePage,
                      QWidget* parent = nullptr);

  std::optional<std::u16string> searchPick() const { return search_->picked(); }
  std::optional<std::u16string> browsePick() const { return browse_ ? browse_->picked() : std::nullopt; }

  // Escape: the page shown ends the picker without its code.
  void reject() override;

 private:
  QTabWidget* tabs_ = nullptr;
  ClientBillingSearchDlg* search_ = nullptr;
  ClientBillingBrowseDlg* browse_ = nullptr;
};

}  // namespace velmora::client
