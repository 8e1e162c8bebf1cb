/*
 * Lets the user pick a server and one of its regions, loading the region tree level by level. exec
 * catches up with the active server, takes a snapshot of the region state and calls fillTree for
 * the top level; expandLocation then loads children, calling itself along the path to preselect
 * and being called by the tree's signals afterwards. busy_ keeps signals raised by filling from
 * loading more, and switching_ does the same for the server box. The result is written into the
 * caller's RegionState, while a changed server becomes the active one only when the dialog is
 * accepted.
 */
#include "region_dialog.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QPushButton>
#include <QTreeWidget>

#include <winuser.h>

#include <algorithm>

#include "client/search/background_call.h"
#include "client/search/dialog_units.h"
#include "client/search/message_box.h"
#include "client/search/progress_window.h"
#include "client/search/qt_text.h"
#include "client/search/resource_ids.h"
#include "client/velmoraclient/resource_strings.h"
#include "common/config_store.h"
#include "common/string_helpers.h"

namespace velmora::search {
namespace {

using client::loadResourceString;

constexpr int kWidestPlainButton = 75;

int32_t itemId(const QTreeWidgetItem* item) { return item->data(0, Qt::UserRole).toInt(); }

// The texts of the item and its ancestors, top level first.
std::vector<std::u16string> pathOf(const QTreeWidgetItem* item) {
  std::vector<std::u16string> path;
  for (; item; item = item->parent()) path.insert(path.begin(), toWide(item->text(0)));
  return path;
}

bool contains(const std::vector<std::u16string>& texts, const std::u16string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

QTreeWidgetItem* childWithText(QTreeWidgetItem* item, const QString& text) {
  for (int i = 0; i < item->childCount(); ++i)
    if (item->child(i)->text(0) == text) return item->child(i);
  return nullptr;
}

// The extra child makes the tree show the item as expandable before its real children are known;
// expandLocation takes it out again.
void addPlaceholder(QTreeWidgetItem* item) {
  auto* placeholder = new QTreeWidgetItem(item, QStringList(toQString(kPlaceholderText)));
  placeholder->setData(0, Qt::UserRole, kPlaceholderId);
}

// A QComboBox that also tells when its list closed without a choice.
class ServerCombo : public QComboBox {
 public:
  using QComboBox::QComboBox;
  std::function<void()> onClosed;
  // Only a list that was open closes: Qt also hides a closed one.
  void hidePopup() override {
    const bool wasOpen = view()->isVisible();
    QComboBox::hidePopup();
    if (wasOpen && onClosed) onClosed();
  }
};

}  // namespace

std::unique_ptr<trans::CHUXCommClass> commandForServer(const std::u16string& serverKey) {
  // Without a key there is no command, and requestLocations then fails without asking anything.
  if (serverKey.empty()) return nullptr;
  try {
    return std::make_unique<trans::CHUXCommClass>(wideToUtf8(getServerIp(serverKey)),
                                                  static_cast<uint16_t>(getServerPort(serverKey)));
  } catch (const std::exception&) {
    return nullptr;  // an address that is no text reaches no server
  }
}

MatchResult matchWithProgress(RegionState& state, DirectorySettings& settings, const std::u16string& serverKey,
                              QWidget* busy) {
  // The window deletes itself when closed, so the QPointer is tested before each use.
  QPointer<CInstallDialog> window = new CInstallDialog;
  window->show();
  // A background call that yields no value is turned into kFailed, so matchComputerLocation has a
  // reply to judge either way.
  const LocationMatcher matcher = [busy](const std::u16string& server, const std::u16string& path) {
    return awaitInBackground<LocationReply>(busy, [server, path] { return requestLocationMatch(server, path); })
        .value_or(LocationReply{.result = trans::kFailed});
  };
  const MatchResult result = matchComputerLocation(state, settings, serverKey, matcher, [&](const std::u16string& text) {
    if (window) window->setText(text);
  });
  if (window) window->close();
  return result;
}

void showRestrictionMessage(QWidget* owner) {
  const RestrictionMessage message = restrictionMessage();
  showMessageBox(owner, message.text, message.caption, MB_ICONERROR);
}

PrinterLocation::PrinterLocation(RegionState& state, DirectorySettings& settings, QWidget* parent)
    : QDialog(parent), state_(state), settings_(settings) {
  setObjectName(QString::number(ids::kRegionDialog));
  setWindowTitle(QStringLiteral("Select region"));
  std::vector<std::u16string> keys;
  listServers(keys);
  for (const auto& key : keys) servers_.emplace_back(getServerName(key), key);
  // Pairs sort by name and then by key, so servers that share a name still have a fixed order.
  std::sort(servers_.begin(), servers_.end());
  server_ = serverAtOpen_ = getActiveServer();
  command_ = commandForServer(server_);
  // Remembers which server command_ talks to, so that exec can tell when it has to be renewed.
  commandServer_ = server_;
  createControls();
}

PrinterLocation::~PrinterLocation() = default;

void PrinterLocation::createControls() {
  combo_ = new ServerCombo(this);
  combo_->setObjectName(QString::number(ids::kServerCombo));
  combo_->setGeometry(dialogUnitsRect(*this, 19, 13, 192, 12));
  // A choice from the open list can reach onServerComboClosed through this hook and through
  // activated; the call that finds no new server returns at once.
  static_cast<ServerCombo*>(combo_)->onClosed = [this] { onServerComboClosed(); };
  connect(combo_, &QComboBox::activated, this, [this](int) { onServerComboClosed(); });

  tree_ = new QTreeWidget(this);
  tree_->setObjectName(QString::number(ids::kRegionTree));
  tree_->setGeometry(dialogUnitsRect(*this, 19, 30, 332, 204));
  tree_->setHeaderHidden(true);
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  tree_->setRootIsDecorated(true);
  connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { onItemExpanding(item); });
  connect(tree_, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current, QTreeWidgetItem*) { onSelectionChanged(current); });

  auto button = [this](int id, const QString& text, int x, int y) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(QString::number(id));
    b->setGeometry(dialogUnitsRect(*this, x, y, 50, 14));
    return b;
  };
  ok_ = button(ids::kRegionOk, QStringLiteral("OK"), 365, 30);
  ok_->setDefault(true);
  cancel_ = button(ids::kRegionCancel, QStringLiteral("Cancel"), 366, 52);
  selectAll_ = button(ids::kSelectAll, QStringLiteral("Select all"), 366, 73);
  connect(ok_, &QPushButton::clicked, this, &PrinterLocation::accept);
  connect(cancel_, &QPushButton::clicked, this, &PrinterLocation::reject);
  connect(selectAll_, &QPushButton::clicked, this, &PrinterLocation::selectAll);
  resize(dialogUnitsRect(*this, 0, 0, 430, 250).size());
  widenButtons();
}

void PrinterLocation::widenButtons() {
  int widest = 0;
  for (QPushButton* b : {ok_, cancel_, selectAll_}) widest = std::max(widest, b->sizeHint().width());
  if (widest <= kWidestPlainButton) return;
  // Half of the excess over 75 goes to the left: with a widest hint of 95, each button moves 10
  // pixels left and becomes 95 wide.
  const int shift = (widest - kWidestPlainButton) / 2;
  for (QPushButton* b : {ok_, cancel_, selectAll_}) b->setGeometry(b->x() - shift, b->y(), widest, b->height());
}

int PrinterLocation::exec() {
  selectAll_->setVisible(settings_.ouRestrict == 0);
  server_ = serverAtOpen_ = getActiveServer();
  // The region state is the active server's: so must the tree be.
  if (commandServer_ != server_) {
    command_ = commandForServer(server_);
    commandServer_ = server_;
  }
  // Kept for reject, which needs it after a server switch because onServerComboClosed rewrites the
  // region state.
  stateAtOpen_ = state_;
  previousServer_ = server_;
  fillServerCombo();
  fillTree(false);
  // Set after the fill, because a first opening follows ouLevels in fillTree and expandLocation,
  // while later ones are led by the path chosen before.
  openedBefore_ = true;
  if (state_.regionText != allRegionsText()) tree_->setFocus();
  return QDialog::exec();
}

void PrinterLocation::fillServerCombo() {
  // Filling the box is no choice of the user's.
  switching_ = true;
  combo_->clear();
  for (const auto& [name, key] : servers_) {
    combo_->addItem(toQString(name), toQString(key));
    if (key == server_) combo_->setCurrentIndex(combo_->count() - 1);
  }
  combo_->setVisible(hasSeveralServers() && servers_.size() >= 2);
  switching_ = false;
}

// Makes the next exec count as a first opening, so that it follows ouLevels again.
void PrinterLocation::forget() {
  loadedLocations_.clear();
  openedBefore_ = false;
}

// False covers a missing command, a call without a value and any result but kDone; entries is left
// untouched in these cases.
bool PrinterLocation::requestLocations(int32_t parentId, std::vector<trans::LocationEntry>& entries) {
  if (!command_) return false;
  // The background call uses a raw pointer, so command_ has to stay in place until the call is
  // over.
  trans::CHUXCommClass* command = command_.get();
  const auto reply = awaitInBackground<LocationReply>(this, [command, parentId] {
    LocationReply r;
    r.result = command->sendLocationRequest(parentId, trans::kLocationChildren, u"", r.entries, r.numbers);
    return r;
  });
  if (!reply || reply->result != trans::kDone) return false;
  entries = reply->entries;
  return true;
}

void PrinterLocation::showConnectionFailure() {
  showMessageBox(this, loadResourceString(ids::kStringNoConnection), loadResourceString(ids::kStringCaption),
                 MB_ICONERROR);
}

// A null parent makes a top-level item. The location id is kept in the item's user data, where
// itemId reads it back.
QTreeWidgetItem* PrinterLocation::addItem(QTreeWidgetItem* parent, const trans::LocationEntry& entry) {
  auto* item = parent ? new QTreeWidgetItem(parent, QStringList(toQString(entry.name)))
                      : new QTreeWidgetItem(tree_, QStringList(toQString(entry.name)));
  item->setData(0, Qt::UserRole, entry.id);
  if (entry.hasChildren != 0) addPlaceholder(item);
  return item;
}

// Loads the top level anew and opens the path to preselect. With followDirectory the first of
// ouLevels leads even after the first opening, as a server switch needs.
void PrinterLocation::fillTree(bool followDirectory) {
  // Clearing the tree, selecting an item and scrolling to it raise tree signals, which would
  // otherwise start loads of their own.
  busy_ = true;
  tree_->clear();
  loadedLocations_.clear();
  itemToSelect_ = nullptr;
  fillDone_ = false;
  std::vector<trans::LocationEntry> entries;
  // Parent id 0 asks for the top level.
  if (!requestLocations(0, entries)) {
    busy_ = false;
    showConnectionFailure();
    return;
  }
  const auto& levels = state_.ouLevels;
  const auto& chosen = state_.chosenPath;
  for (const auto& entry : entries) {
    const bool isFirstLevel = !levels.empty() && entry.name == levels.front();
    // Under a restriction just the first of ouLevels is shown at the top; with ouLevels empty the
    // tree stays empty.
    if (settings_.ouRestrict != 0 && !isFirstLevel) continue;
    QTreeWidgetItem* item = addItem(nullptr, entry);
    const bool onPath = (settings_.ouMatch == 1 && isFirstLevel && (!openedBefore_ || followDirectory)) ||
                        (!chosen.empty() && entry.name == chosen.front() && !fillDone_);
    if (!onPath) continue;
    // Set before going deeper, so that a match further down replaces it and the deepest item found
    // on the path ends up selected.
    itemToSelect_ = item;
    if (entry.hasChildren != 0) expandLocation(item, entry.id);
  }
  // From here on chosenPath opens nothing more; otherwise a node expanded by the user would be
  // followed down the old path.
  fillDone_ = true;
  if (itemToSelect_) {
    tree_->setCurrentItem(itemToSelect_);
    tree_->scrollToItem(itemToSelect_);
  }
  busy_ = false;
}

void PrinterLocation::expandLocation(QTreeWidgetItem* item, int32_t id) {
  // A location that failed to load is not in the set, so opening it again sends a new request.
  if (loadedLocations_.count(id)) return;
  // Restored rather than cleared at the end, because this also runs inside fillTree and inside
  // itself, where busy_ must stay set.
  const bool wasBusy = busy_;
  busy_ = true;
  // The depth counts the item itself and so is the index of its children's names: with ouLevels
  // {North, Office}, a top-level North has depth 1 and its children are compared with levels[1],
  // Office.
  const size_t depth = pathOf(item).size();
  // The first child is the placeholder. An item without children gives null here, and deleting
  // null does nothing.
  delete item->takeChild(0);
  std::vector<trans::LocationEntry> entries;
  if (!requestLocations(id, entries)) {
    // The branch stays closed and can be tried again; the session goes on.
    addPlaceholder(item);
    busy_ = wasBusy;
    showConnectionFailure();
    return;
  }
  const auto& levels = state_.ouLevels;
  const auto& chosen = state_.chosenPath;
  const auto path = pathOf(item);
  const bool unrestricted = settings_.ouRestrict == 0 || contains(path, u"");
  for (const auto& entry : entries) {
    // A name is compared with all of ouLevels, not just with the one at this depth.
    if (!unrestricted && !contains(levels, entry.name)) continue;
    // An entry whose name is already under the item gets no second item, and the first one's id
    // stays.
    QTreeWidgetItem* child = childWithText(item, toQString(entry.name));
    if (!child) {
      child = addItem(item, entry);
      // Leaves count as loaded, so selecting one sends no request.
      if (entry.hasChildren == 0) loadedLocations_.insert(entry.id);
    }
    const bool onPath = (settings_.ouMatch == 1 && !openedBefore_ && levels.size() > depth && entry.name == levels[depth]) ||
                        (chosen.size() > depth && entry.name == chosen[depth] && !fillDone_);
    if (!onPath) continue;
    itemToSelect_ = child;
    if (entry.hasChildren != 0) expandLocation(child, entry.id);
  }
  loadedLocations_.insert(id);
  busy_ = wasBusy;
}

void PrinterLocation::onItemExpanding(QTreeWidgetItem* item) {
  if (!busy_ && item) expandLocation(item, itemId(item));
}

// Selecting an item loads its children as opening it does; whichever comes second finds the id in
// loadedLocations_.
void PrinterLocation::onSelectionChanged(QTreeWidgetItem* item) {
  if (!busy_ && item) expandLocation(item, itemId(item));
}

void PrinterLocation::storeChangedServer() {
  if (server_ != serverAtOpen_) setActiveServer(server_);
}

void PrinterLocation::accept() {
  QTreeWidgetItem* selected = tree_->currentItem();
  // Accepting with nothing selected means all regions.
  if (!selected) {
    selectAll();
    return;
  }
  const std::u16string text = toWide(selected->text(0));
  // Under a restriction, picking any name in ouLevels stands for the whole path: with {North,
  // Office}, picking North stores both names and the default location's id.
  if (settings_.ouRestrict != 0 && !state_.ouLevels.empty() && contains(state_.ouLevels, text)) {
    state_.chosenLocationId = state_.defaultLocationId;
    state_.chosenPath = state_.ouLevels;
  } else {
    state_.chosenLocationId = itemId(selected);
    state_.chosenPath = pathOf(selected);
  }
  state_.regionText = displayForm(state_.chosenPath);
  loadedLocations_.clear();
  storeChangedServer();
  QDialog::accept();
}

// The choice is marked by allRegionsChosen and both paths are emptied, while regionText and
// chosenLocationId keep their values.
void PrinterLocation::selectAll() {
  state_.allRegionsChosen = true;
  loadedLocations_.clear();
  state_.ouLevels.clear();
  state_.chosenPath.clear();
  storeChangedServer();
  // The base class's accept, since PrinterLocation::accept would come back here while nothing is
  // selected.
  QDialog::accept();
}

void PrinterLocation::reject() {
  loadedLocations_.clear();
  // A server switched and then cancelled is not taken: the region state and
  // the tree stay the active server's.
  if (server_ != serverAtOpen_) {
    // command_ still belongs to the other server after this; the next exec notices by
    // commandServer_ and renews it.
    state_ = stateAtOpen_;
    server_ = serverAtOpen_;
  }
  QDialog::reject();
}

void PrinterLocation::onServerComboClosed() {
  if (switching_) return;
  const int index = combo_->currentIndex();
  if (index < 0) return;
  const std::u16string chosen = toWide(combo_->itemData(index).toString());
  if (chosen == previousServer_) return;
  // Set for the whole switch, so that a further signal from the box while the matching or filling
  // runs does not start another one.
  switching_ = true;
  server_ = previousServer_ = chosen;
  command_ = commandForServer(server_);
  commandServer_ = server_;
  // These names belong to the server just left and would steer the new tree along the wrong path.
  state_.ouLevels.clear();
  state_.chosenPath.clear();
  if (settings_.ouMatch == 1) {
    const MatchResult result = matchWithProgress(state_, settings_, server_, this);
    if (result == kMatchUnreachable) {
      showConnectionFailure();
      state_.searchRestricted = false;
      // The tree still holds the previous server's regions, which must not be picked for the new
      // one.
      tree_->clear();
      loadedLocations_.clear();
    } else {
      state_.searchRestricted = result == kMatchRestricted;
      if (result == kMatchRestricted) showRestrictionMessage(this);
      // A restricted match fills the tree too. openedBefore_ is already set during exec, so true
      // is needed for the first of ouLevels to be followed.
      fillTree(true);
    }
  } else {
    // Without directory matching the new server starts at its default location, with all regions
    // as the text.
    state_.chosenLocationId = state_.defaultLocationId;
    state_.regionText = state_.defaultRegionText = allRegionsText();
    fillTree(true);
  }
  if (state_.regionText != allRegionsText()) tree_->setFocus();
  switching_ = false;
}

}  // namespace velmora::search
