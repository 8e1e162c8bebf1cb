// PrinterLocation ("Select region"): the user picks a region from the
// server's tree of locations, loaded on demand, and with several configured
// servers may switch the server. The tree follows the computer's directory
// path on its first opening (and the first after a Reset) and the region
// last chosen after that.
#pragma once

#include <QDialog>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/search/region_state.h"
#include "common/trans/chux_comm_class.h"

class QComboBox;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace velmora::search {

inline constexpr char16_t kPlaceholderText[] = u"-TEMP-";
inline constexpr int32_t kPlaceholderId = 0x7FFFFFFF;

// The command object for a server's configured address; none for an empty
// server key.
std::unique_ptr<trans::CHUXCommClass> commandForServer(const std::u16string& serverKey);

// The directory matching with its progress window, the server's part on a
// thread of its own while `busy` waits.
MatchResult matchWithProgress(RegionState& state, DirectorySettings& settings, const std::u16string& serverKey,
                              QWidget* busy);

// The restriction message's box, owned by the window.
void showRestrictionMessage(QWidget* owner);

class PrinterLocation : public QDialog {
 public:
  PrinterLocation(RegionState& state, DirectorySettings& settings, QWidget* parent = nullptr);
  ~PrinterLocation() override;

  // Runs the dialog modally; QDialog::Accepted or Rejected.
  int exec() override;

  // The search dialog's Reset: the next opening loads the tree afresh and
  // follows the directory path again.
  void forget();
  // The server switched in the combo box differs from the one at opening.
  bool serverChanged() const { return server_ != serverAtOpen_; }

  void accept() override;  // OK
  void reject() override;  // Cancel and the close box
  void selectAll();

 private:
  void createControls();
  void widenButtons();
  void fillServerCombo();
  void fillTree(bool followDirectory);
  void expandLocation(QTreeWidgetItem* item, int32_t id);
  void onServerComboClosed();
  void onItemExpanding(QTreeWidgetItem* item);
  void onSelectionChanged(QTreeWidgetItem* item);
  // The location request on a thread of its own; false when it failed or the
  // dialog went away.
  bool requestLocations(int32_t parentId, std::vector<trans::LocationEntry>& entries);
  void showConnectionFailure();
  void storeChangedServer();
  QTreeWidgetItem* addItem(QTreeWidgetItem* parent, const trans::LocationEntry& entry);

  RegionState& state_;
  DirectorySettings& settings_;
  RegionState stateAtOpen_;
  std::vector<std::pair<std::u16string, std::u16string>> servers_;  // display name, key
  std::u16string server_, serverAtOpen_, previousServer_;
  std::unique_ptr<trans::CHUXCommClass> command_;
  std::u16string commandServer_;
  std::set<int32_t> loadedLocations_;
  bool openedBefore_ = false;
  bool fillDone_ = true;
  bool busy_ = false;       // the tree is being changed by the dialog itself
  bool switching_ = false;  // a server switch runs (its own boxes must not start another)
  QTreeWidgetItem* itemToSelect_ = nullptr;
  QComboBox* combo_ = nullptr;
  QTreeWidget* tree_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* selectAll_ = nullptr;
};

}  // namespace velmora::search
