/*
 * Lets the user pick a billing code on a search page or in a browsable tree, each page with a
 * conversation of its own so that their entries do not mix. Requests run on the page's worker,
 * which also takes the entries out; the widgets are changed only in the finish callbacks. The tree
 * is fetched some levels ahead and loaded again when an item opens or a group is selected, with
 * two maps leading from an entry's id to its tree item and its record. A choice ends in endPicker,
 * which keeps the code in the page for the opener to read.
 */
#include "billing_picker.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "message_boxes.h"
#include "resource_ids.h"
#include "resource_strings.h"
#include "widget_texts.h"

namespace velmora::client {
namespace {

// Where a tree item keeps its entry's id, the key to both items_ and entries_.
constexpr int kEntryIdRole = Qt::UserRole;
// Levels of the tree shown at once below an item that opens.
constexpr int kLevelsLoaded = 2;


bool isGroup(const trans::BillingCodeEntry& entry) { return entry.status == trans::kBillingGroup; }

// The entries the conversation took, last first as it hands them out.
std::vector<trans::BillingCodeEntry> takeAll(ClientBilling& billing) {
  // Emptying the conversation at once frees it for the next request, which begins by clearing its
  // entries. fetchLevel relies on this when it recurses on the same conversation.
  std::vector<trans::BillingCodeEntry> entries;
  while (auto entry = billing.takeEntry()) entries.push_back(std::move(*entry));
  return entries;
}

// The children of `parent` and, for each group among them, its own
// children `depth` - 1 levels deep. Runs on the page's worker.
ClientBillingBrowseDlg::Level fetchLevel(ClientBilling& billing, uint32_t parent, int depth) {
  // With parent 0 and depth 3 this reads the top level, the children of its groups at depth 2 and
  // their children at depth 1, where the recursion stops. One request is sent for each group on
  // the way.
  ClientBillingBrowseDlg::Level level;
  size_t count = 0;
  if (!billing.getBrowseCodes(parent, count)) {
    level.failed = true;
    return level;
  }
  for (trans::BillingCodeEntry& entry : takeAll(billing)) {
    // Stays empty when the children were not asked for, which differs from a Level without
    // entries, where the group was read and held nothing.
    std::optional<ClientBillingBrowseDlg::Level> children;
    if (isGroup(entry) && depth > 1) children = fetchLevel(billing, entry.id, depth - 1);
    // The entry is moved only now, since the recursion above still needs its id.
    level.entries.emplace_back(std::move(entry), std::move(children));
  }
  return level;
}

// Searches the whole fetched tree, so that a load gives one warning however many of its requests
// failed.
bool anyFailed(const ClientBillingBrowseDlg::Level& level) {
  if (level.failed) return true;
  for (const auto& [entry, children] : level.entries)
    if (children && anyFailed(*children)) return true;
  return false;
}

void warn(MessageBoxes& boxes, unsigned stringId, unsigned type) {
  boxes.open(loadResourceString(stringId), loadResourceString(ids::kStringProductName), type, [](int) {});
}

}  // namespace

// Cancel works the same on both pages and is connected here. OK starts disabled and is connected
// by the derived page, which knows what is chosen.
BillingPickerPage::BillingPickerPage(int id, const BillingConnection& connection, QDialog& picker)
    : billing_(connection.open()), picker_(picker) {
  setObjectName(objectNameOf(id));
  ok_ = new QPushButton(resourceText(ids::kStringOk), this);
  ok_->setObjectName(objectNameOf(ids::kBillingPageOk));
  ok_->setEnabled(false);
  cancel_ = new QPushButton(resourceText(ids::kStringPinCancel), this);
  cancel_->setObjectName(objectNameOf(ids::kBillingPageCancel));
  connect(cancel_, &QPushButton::clicked, this, [this] { endPicker(std::nullopt); });
}

// The row has no parent yet; the page must add it to its own layout, which then owns it.
QLayout* BillingPickerPage::buttonRow() {
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(ok_);
  row->addWidget(cancel_);
  return row;
}

// The pick is stored before done, because done emits finished and the opener reads the picks in
// that handler.
void BillingPickerPage::endPicker(std::optional<std::u16string> code) {
  picked_ = std::move(code);
  picker_.done(picked_ ? QDialog::Accepted : QDialog::Rejected);
}

ClientBillingSearchDlg::ClientBillingSearchDlg(const BillingConnection& connection, MessageBoxes& boxes,
                                               QDialog& picker)
    : BillingPickerPage(ids::kBillingSearchPage, connection, picker), boxes_(boxes) {
  text_ = new QLineEdit(this);
  text_->setObjectName(objectNameOf(ids::kBillingSearchText));
  search_ = new QPushButton(resourceText(ids::kStringTabSearch), this);
  search_->setObjectName(objectNameOf(ids::kBillingSearchButton));
  list_ = new QTreeWidget(this);
  list_->setObjectName(objectNameOf(ids::kBillingSearchList));
  list_->setRootIsDecorated(false);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setHeaderLabels({resourceText(ids::kStringBillingName), resourceText(ids::kStringBillingCode),
                          resourceText(ids::kStringBillingAllowed)});
  const int widths[] = {536, 74, 74};
  for (int column = 0; column < 3; ++column) list_->setColumnWidth(column, widths[column]);

  auto* searchRow = new QHBoxLayout;
  searchRow->addWidget(new QLabel(QStringLiteral("Search:"), this));
  searchRow->addWidget(text_, 1);
  searchRow->addWidget(search_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(searchRow);
  layout->addWidget(list_, 1);
  layout->addLayout(buttonRow());

  connect(search_, &QPushButton::clicked, this, &ClientBillingSearchDlg::onSearch);
  connect(list_, &QTreeWidget::itemClicked, this, &ClientBillingSearchDlg::onRowClicked);
  connect(ok(), &QPushButton::clicked, this, [this] { endPicker(candidate_); });
}

void ClientBillingSearchDlg::onSearch() {
  const std::u16string text = text_->text().toStdU16String();
  auto found = std::make_shared<bool>(false);
  auto entries = std::make_shared<std::vector<trans::BillingCodeEntry>>();
  worker_.run(
      [this, text, found, entries] {
        // The count is not needed, since the entries are taken out whole; after a failed search
        // there are none to take.
        size_t count = 0;
        *found = billing_->searchCodes(text, count);
        *entries = takeAll(*billing_);
      },
      [this, found, entries] { showResults(*found, std::move(*entries)); });
}

void ClientBillingSearchDlg::showResults(bool found, std::vector<trans::BillingCodeEntry> entries) {
  if (!found) warn(boxes_, ids::kStringSearchFailed, MB_ICONWARNING);
  // Taken last first and each put on top: the server's order.
  list_->clear();
  // Entries taken as C, B, A are stored as A, B, C. Row n of the list must stay rows_[n], because
  // onRowClicked finds the entry by its row number.
  rows_.assign(entries.rbegin(), entries.rend());
  for (const trans::BillingCodeEntry& entry : rows_) {
    // Any status other than kBillingCodeUsable, a group's included, is shown as "no".
    const unsigned allowed = entry.status == trans::kBillingCodeUsable ? ids::kStringYes : ids::kStringNo;
    list_->addTopLevelItem(
        new QTreeWidgetItem({toQString(entry.name), toQString(entry.code), resourceText(allowed)}));
  }
  // The candidate came from the rows just replaced, so OK stays disabled until a new row is
  // clicked.
  candidate_.reset();
  ok()->setEnabled(false);
}

void ClientBillingSearchDlg::onRowClicked() {
  const int row = list_->indexOfTopLevelItem(list_->currentItem());
  // The row is -1 when the list has no current item.
  if (row < 0 || static_cast<size_t>(row) >= rows_.size()) return;
  const trans::BillingCodeEntry& entry = rows_[static_cast<size_t>(row)];
  // Only groups are refused. The "allowed" column does not count here; the server judges the code
  // when the billing dialog validates it.
  if (isGroup(entry)) {
    candidate_.reset();
  } else {
    candidate_ = entry.code;
  }
  ok()->setEnabled(candidate_.has_value());
}

ClientBillingBrowseDlg::ClientBillingBrowseDlg(const BillingConnection& connection, MessageBoxes& boxes,
                                               QDialog& picker)
    : BillingPickerPage(ids::kBillingBrowsePage, connection, picker), boxes_(boxes) {
  tree_ = new QTreeWidget(this);
  tree_->setObjectName(objectNameOf(ids::kBillingBrowseTree));
  tree_->setHeaderHidden(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tree_, 1);
  layout->addLayout(buttonRow());

  connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { load(item, kLevelsLoaded); });
  connect(tree_, &QTreeWidget::itemSelectionChanged, this, &ClientBillingBrowseDlg::onSelected);
  connect(ok(), &QPushButton::clicked, this, &ClientBillingBrowseDlg::onOk);
  // No item means the top level. The extra level makes up for it: the top entries themselves and
  // two levels below them are there before anything is opened.
  load(nullptr, kLevelsLoaded + 1);
}

// The worker and its callback get the entry's id and not the item pointer, which could dangle by
// the time the answer arrives. isTop is carried along because the top level has no item to look
// up.
void ClientBillingBrowseDlg::load(QTreeWidgetItem* item, int depth) {
  if (depth == 0) return;
  const uint32_t parent = item ? item->data(0, kEntryIdRole).toUInt() : 0;
  auto level = std::make_shared<Level>();
  worker_.run([this, parent, depth, level] { *level = fetchLevel(*billing_, parent, depth); },
              [this, parent, isTop = !item, level] {
                // The item may have gone with a reload of its own parent.
                QTreeWidgetItem* target = nullptr;
                if (!isTop) {
                  const auto found = items_.find(parent);
                  if (found == items_.end()) return;
                  target = found->second;
                }
                // The warning does not stop the insert: the levels that did arrive are shown, and
                // a failed one leaves its group empty.
                if (anyFailed(*level)) warn(boxes_, ids::kStringBrowseFailed, MB_ICONWARNING);
                insert(target, *level);
              });
}

// Drops a whole subtree from both maps and has to run before the items are deleted. Otherwise
// items_ would keep dangling pointers, and the lookup in load would hand them out.
void ClientBillingBrowseDlg::forget(QTreeWidgetItem* item) {
  for (int i = 0; i < item->childCount(); ++i) forget(item->child(i));
  const uint32_t id = item->data(0, kEntryIdRole).toUInt();
  entries_.erase(id);
  items_.erase(id);
}

void ClientBillingBrowseDlg::insert(QTreeWidgetItem* parent, const Level& level) {
  // A reload replaces what the item held.
  if (parent) {
    // takeChildren passes ownership to this loop, so each child is deleted here, and its
    // descendants go with it.
    for (QTreeWidgetItem* child : parent->takeChildren()) {
      forget(child);
      delete child;
    }
  }
  // The old children are already gone at this point, so after a failed reload the group is empty
  // until it is loaded again.
  if (level.failed) return;
  for (const auto& [entry, children] : level.entries) {
    // A group shows its name alone; a code named "Travel" with the code "T7" shows as "Travel
    // (T7)".
    const QString text = isGroup(entry) ? toQString(entry.name)
                                        : toQString(entry.name) + " (" + toQString(entry.code) + ")";
    auto* item = new QTreeWidgetItem({text});
    item->setData(0, kEntryIdRole, entry.id);
    // Gives a group its expand arrow even without children. Without it, a group whose children are
    // not loaded could not be opened, and opening is what loads them.
    if (isGroup(entry)) item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    if (parent)
      parent->addChild(item);
    else
      tree_->addTopLevelItem(item);
    // Ids must be unique across the whole tree: a second entry with the same id would take over
    // the first one's place in both maps.
    entries_[entry.id] = entry;
    items_[entry.id] = item;
    if (children) insert(item, *children);
  }
}

// Points into entries_, where a reload may erase the record, so callers use the result at once and
// do not keep it. Null when nothing is selected or the entry is no longer known.
const trans::BillingCodeEntry* ClientBillingBrowseDlg::selectedEntry() const {
  const auto selected = tree_->selectedItems();
  if (selected.isEmpty()) return nullptr;
  const auto found = entries_.find(selected.first()->data(0, kEntryIdRole).toUInt());
  return found == entries_.end() ? nullptr : &found->second;
}

void ClientBillingBrowseDlg::onSelected() {
  const trans::BillingCodeEntry* entry = selectedEntry();
  ok()->setEnabled(entry && !isGroup(*entry));
  // Selecting a group loads its children just as expanding it does, and replaces those already
  // there.
  if (entry && isGroup(*entry)) load(tree_->selectedItems().first(), kLevelsLoaded);
}

// onSelected enables OK only for a code, so both checks are a second guard for a missing selection
// or a group.
void ClientBillingBrowseDlg::onOk() {
  const trans::BillingCodeEntry* entry = selectedEntry();
  if (!entry) return;
  if (isGroup(*entry)) return warn(boxes_, ids::kStringSelectValidCode, MB_OK);
  endPicker(entry->code);
}

ClientBillingTabDlg::ClientBillingTabDlg(const BillingConnection& connection, MessageBoxes& boxes,
                                         bool withBrowsePage, QWidget* parent)
    : QDialog(parent) {
  setObjectName(objectNameOf(ids::kBillingPickerDialog));
  setWindowTitle(QStringLiteral("Select Billing Code"));
  setWindowFlag(Qt::WindowStaysOnTopHint);
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(objectNameOf(ids::kBillingTabs));
  search_ = new ClientBillingSearchDlg(connection, boxes, *this);
  tabs_->addTab(search_, resourceText(ids::kStringTabSearch));
  // Without this page no conversation is opened for it and the top level is not requested, since
  // its constructor does both.
  if (withBrowsePage) {
    browse_ = new ClientBillingBrowseDlg(connection, boxes, *this);
    tabs_->addTab(browse_, resourceText(ids::kStringTabBrowse));
  }
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  resize(760, 420);
}

// Escape and the close box arrive here, while a page's own buttons call done directly. The current
// page's pick is cleared so that the opener finds none and leaves its code field alone.
void ClientBillingTabDlg::reject() {
  if (auto* page = dynamic_cast<BillingPickerPage*>(tabs_->currentWidget())) page->clearPick();
  QDialog::reject();
}

}  // namespace velmora::client
