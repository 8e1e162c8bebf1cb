/*
 * The dialog is built in two stages: the constructor creates the controls, and initialise, queued
 * by the first show, sets up layout, region and start settings. Buttons, keys and menus then lead
 * to the same command methods, which read the selection from the list and write progress to the
 * status line. Whether a command may act is held in actionsEnabled_, which follows focus and
 * selection. Server searches are awaited in the background and queue requests are started by
 * timers; when a request's result arrives, the rows are brought up to date from the queues
 * installed on the machine.
 */
#include "search_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>

#include <winuser.h>

#include <algorithm>
#include <thread>

#include "client/search/about_dialog.h"
#include "client/search/background_call.h"
#include "client/search/custom_edit.h"
#include "client/search/dialog_units.h"
#include "client/search/message_box.h"
#include "client/search/printer_properties.h"
#include "client/search/qt_text.h"
#include "client/search/resource_ids.h"
#include "client/search/search_texts.h"
#include "client/velmoraclient/resource_strings.h"
#include "common/config_store.h"
#include "common/os_version.h"
#include "common/printer_helpers.h"
#include "common/queue_lists.h"
#include "common/queue_records.h"
#include "common/registry_helpers.h"
#include "common/string_helpers.h"
#include "common/trans/chux_comm_class.h"

namespace velmora::search {
namespace {

using client::loadResourceString;

constexpr char16_t kSettingsKey[] = u"SOFTWARE\\Velmora";
// The width that resizeEvent gives the comment column when the dialog's width equals
// initialWindowWidth_; each pixel more or less is added to or taken from it. The second constant
// applies when the major version is 5.
constexpr int kColumnWidthConstant = 184;
constexpr int kColumnWidthConstantVersion5 = 177;


// Queue UUIDs name registry keys, whose names ignore case: so does the
// installed check.
bool isInstalledUuid(const std::u16string& uuid, const std::vector<std::u16string>& installed) {
  const std::u16string upper = toUpperCase(uuid);
  return std::any_of(installed.begin(), installed.end(),
                     [&](const std::u16string& one) { return toUpperCase(one) == upper; });
}

// A UUID from the server is UTF-8 text; one that is not names no queue.
std::u16string uuidText(const std::string& uuid) {
  // The conversion reports malformed text by throwing. The empty result keeps the printer in the
  // list, but addSearchResults marks it as not installed and installOrUninstallSelected passes it
  // over.
  try {
    return utf8ToWide(uuid);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

CHUXSearchToolDlg::CHUXSearchToolDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QString::number(ids::kSearchDialog));
  setWindowTitle(resourceText(ids::kStringCaption));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setMinimumSize(600, 400);
  regionDialog_ = new PrinterLocation(region_, directory_, this);
  createControls();
  createShortcuts();
}

CHUXSearchToolDlg::~CHUXSearchToolDlg() = default;

void CHUXSearchToolDlg::createControls() {
  // Each control gets its resource id in decimal as object name and this dialog as event filter. A
  // control created without place would miss the Return and focus handling in eventFilter.
  auto place = [this](QWidget* w, int id, int x, int y, int width, int height) {
    w->setObjectName(QString::number(id));
    w->setGeometry(dialogUnitsRect(*this, x, y, width, height));
    w->installEventFilter(this);
  };
  auto label = [&](int id, unsigned text, int x, int y, int width, int height) {
    place(new QLabel(resourceText(text), this), id, x, y, width, height);
  };
  auto button = [&](int id, const QString& text, int x, int y, int width, int height) {
    auto* b = new QPushButton(text, this);
    place(b, id, x, y, width, height);
    // In a QDialog, buttons are auto-default unless told otherwise, and a focused one would take
    // over as default button. Turning this off leaves Search as the default.
    b->setAutoDefault(false);
    return b;
  };
  label(ids::kNameLabel, ids::kStringName, 24, 15, 34, 10);
  name_ = new CustomEdit(ids::kNameEdit, this);
  place(name_, ids::kNameEdit, 70, 13, 245, 12);
  regionButton_ = button(ids::kRegionButton, QStringLiteral("Region"), 22, 37, 30, 12);
  regionText_ = new QLineEdit(this);
  place(regionText_, ids::kRegionText, 70, 37, 245, 12);
  regionText_->setEnabled(false);
  label(ids::kLocationLabel, ids::kStringLocation, 24, 63, 45, 10);
  location_ = new CustomEdit(ids::kLocationEdit, this);
  place(location_, ids::kLocationEdit, 70, 61, 245, 12);
  label(ids::kModelLabel, ids::kStringModel, 24, 87, 34, 10);
  model_ = new CustomEdit(ids::kModelEdit, this);
  place(model_, ids::kModelEdit, 70, 85, 245, 12);
  searchButton_ = button(ids::kSearchButton, QStringLiteral("Search"), 327, 13, 50, 14);
  searchButton_->setDefault(true);
  resetButton_ = button(ids::kResetButton, QStringLiteral("Reset"), 328, 38, 50, 14);
  install_ = button(ids::kInstallButton, resourceText(ids::kStringMenuInstall), 328, 61, 50, 14);
  uninstall_ = button(ids::kUninstallButton, resourceText(ids::kStringMenuUninstall), 381, 61, 50, 14);
  colour_ = new QCheckBox(QStringLiteral("Color"), this);
  place(colour_, ids::kColorCheck, 394, 15, 49, 9);
  duplex_ = new QCheckBox(QStringLiteral("Duplex"), this);
  place(duplex_, ids::kDuplexCheck, 394, 35, 48, 10);
  list_ = new CListCtrlWithCustomDraw(this);
  place(list_, ids::kResultList, 7, 113, 475, 160);
  status_ = new CustomEdit(ids::kStatusLine, this);
  place(status_, ids::kStatusLine, 7, 277, 475, 12);
  status_->setReadOnly(true);
  resize(dialogUnitsRect(*this, 0, 0, 489, 296).size());

  connect(searchButton_, &QPushButton::clicked, this, &CHUXSearchToolDlg::search);
  connect(resetButton_, &QPushButton::clicked, this, &CHUXSearchToolDlg::reset);
  connect(regionButton_, &QPushButton::clicked, this, &CHUXSearchToolDlg::chooseRegion);
  connect(install_, &QPushButton::clicked, this, [this] { installOrUninstallSelected(false); });
  connect(uninstall_, &QPushButton::clicked, this, [this] { installOrUninstallSelected(true); });
  // A double click can only install: on a row that is already installed no request is made.
  connect(list_, &QAbstractItemView::doubleClicked, this, [this] { installOrUninstallSelected(false); });
  connect(list_->horizontalHeader(), &QHeaderView::sectionClicked, this, &CHUXSearchToolDlg::sortByColumn);
  // The connection belongs to the selection model the list has now. Giving the list another model
  // later would replace that object and leave the action buttons without updates.
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { updateActionButtons(); });
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  // An item view reports this position in viewport coordinates, so it is mapped through the
  // viewport and not through the list, whose origin lies above the header.
  connect(list_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { showContextMenuAt(list_->viewport()->mapToGlobal(at)); });
}

void CHUXSearchToolDlg::createShortcuts() {
  struct Key {
    QKeySequence sequence;
    std::function<void()> run;
  };
  // Default printer and properties act on the one marked row, so their keys do nothing when
  // several rows are selected. With no row selected they still run, and the methods themselves
  // check the mark. Install and uninstall accept several rows.
  const Key keys[] = {
      {QKeySequence(Qt::ALT | Qt::Key_D), [this] { if (singleOrNoSelection()) setAsDefaultPrinter(); }},
      {QKeySequence(Qt::ALT | Qt::Key_I), [this] { installOrUninstallSelected(false); }},
      {QKeySequence(Qt::ALT | Qt::Key_P), [this] { if (singleOrNoSelection()) showProperties(); }},
      {QKeySequence(Qt::ALT | Qt::Key_U), [this] { installOrUninstallSelected(true); }},
      {QKeySequence(Qt::SHIFT | Qt::Key_F10), [this] { showContextMenuAt(QCursor::pos()); }},
      // The system menu of a Linux window manager takes no items of ours.
      {QKeySequence(Qt::Key_F1), [this] { showAbout(); }},
  };
  for (const Key& key : keys) {
    auto* shortcut = new QShortcut(key.sequence, this);
    shortcut->setContext(Qt::WindowShortcut);
    // The connection keeps its own copy of the function, so the local array may go out of scope.
    connect(shortcut, &QShortcut::activated, this, key.run);
  }
}

void CHUXSearchToolDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The zero timer lets the show finish first, so that the progress and message boxes of
  // initialise come up over a visible dialog. Further shows before it runs may queue it again; its
  // own guard handles that.
  if (!initialised_) QTimer::singleShot(0, this, [this] { initialise(); });
}

void CHUXSearchToolDlg::initialise() {
  if (initialised_) return;
  // Set before the rest because setting up the region can open message boxes, whose event loops
  // could deliver another queued call. From here on resizeEvent also uses the layout.
  initialised_ = true;
  equaliseButtonWidths();
  DWORD minor = 0;
  getOsVersion(&windowsMajorVersion_, &minor, nullptr, nullptr, nullptr, nullptr);
  // The base for the comment column's width. It is the width with the window frame, while
  // resizeEvent compares it with the width inside the frame.
  initialWindowWidth_ = frameGeometry().width();
  layout_.attach(this);
  for (int id : {ids::kNameEdit, ids::kRegionText, ids::kLocationEdit, ids::kModelEdit, ids::kNameLabel,
                 ids::kRegionButton, ids::kLocationLabel, ids::kModelLabel, ids::kSearchButton, ids::kResetButton,
                 ids::kInstallButton, ids::kUninstallButton, ids::kColorCheck, ids::kDuplexCheck})
    layout_.setAnchor(id, kKeepSize | kFixedPosition, kKeepSize | kFixedPosition);
  layout_.setAnchor(ids::kStatusLine, kFixedPosition, kKeepSize);
  layout_.setAnchor(ids::kResultList, kFixedPosition, kFixedPosition);
  insertColumns();
  setWindowIcon(QIcon::fromTheme(QStringLiteral("printer")));
  colour_->hide();
  duplex_->hide();
  setUpRegion();
  regionText_->setText(toQString(region_.regionText));
  // Comes after the region is set up, since an automatic search uses the chosen location and must
  // respect a restriction found there.
  readStartSettings();
  updateTitle();
}

void CHUXSearchToolDlg::equaliseButtonWidths() {
  int widest = 0;
  // The four buttons take the width of the widest: 75, 75, 90 and 82 all become 90. Heights stay
  // as they are. Hiding Install leaves Uninstall showing, which suits a list that starts with
  // installed queues.
  for (QPushButton* b : {searchButton_, resetButton_, install_, uninstall_}) widest = std::max(widest, b->width());
  for (QPushButton* b : {searchButton_, resetButton_, install_, uninstall_}) b->resize(widest, b->height());
  install_->hide();
}

void CHUXSearchToolDlg::insertColumns() {
  QHeaderView* header = list_->horizontalHeader();
  const QFontMetrics metrics(font());
  const int installedWidth =
      std::max(metrics.horizontalAdvance(list_->results().headerText(kColumnInstalled)) - 7, 60);
  // The second and the last column share 228 pixels. A header text of 80 pixels gives 73 and 155;
  // one of 50 is raised to the minimum of 60 and leaves 168. Above 228 the last width would be
  // negative, which the loop turns into 0.
  const int widths[kColumnCount] = {0, installedWidth, 120, 120, 240, 228 - installedWidth};
  for (int c = 0; c < kColumnCount; ++c) header->resizeSection(c, std::max(widths[c], 0));
}

void CHUXSearchToolDlg::setUpRegion() {
  directory_ = readDirectorySettings();
  // Without directory matching no server is asked, and the search covers all regions.
  if (directory_.ouMatch != 1) {
    resetToAllRegions(region_);
    return;
  }
  const MatchResult result = matchWithProgress(region_, directory_, getActiveServer(), this);
  if (result == kMatchUnreachable) {
    showMessageBox(this, loadResourceString(ids::kStringNoConnection), loadResourceString(ids::kStringCaption),
                   MB_ICONERROR);
  } else if (result == kMatchRestricted) {
    showRestrictionMessage(this);
    searchButton_->setEnabled(false);
    // The disabled button alone would not stop a search, because Return and the automatic search
    // call search() directly. This flag is what search() tests, and chooseRegion reads it again
    // after a change of server.
    region_.searchRestricted = true;
  }
}

void CHUXSearchToolDlg::readStartSettings() {
  std::u16string searchString = regGetString(HKEY_CURRENT_USER, kSettingsKey, u"SearchString");
  // The user's own search text wins; the machine's is read only when that one is empty.
  if (searchString.empty()) searchString = regGetString(HKEY_LOCAL_MACHINE, kSettingsKey, u"SearchString");
  if (!searchString.empty()) name_->setText(toQString(searchString));
  // AutoSearch takes precedence: with both settings on, the installed printers are not listed. The
  // name is filled in above because search() reads it from the edit field.
  if (regGetDword(HKEY_LOCAL_MACHINE, kSettingsKey, u"AutoSearch") != 0) {
    search();
  } else if (regGetDword(HKEY_LOCAL_MACHINE, kSettingsKey, u"ListInstalledPrinters") != 0) {
    listInstalledPrinters(regGetDword(HKEY_LOCAL_MACHINE, kSettingsKey, u"ShowHooked") != 0);
  }
}

void CHUXSearchToolDlg::updateTitle() {
  const std::u16string serverName = getServerName(getActiveServer());
  std::u16string title = loadResourceString(ids::kStringCaption);
  if (!serverName.empty()) title += u" - " + serverName;
  setWindowTitle(toQString(title));
}

void CHUXSearchToolDlg::setStatus(const std::u16string& text) {
  status_->setText(toQString(text));
  // Painted at once because callers may go on with work that blocks the event loop, such as
  // setting the default printer, and the text would otherwise appear only afterwards.
  status_->repaint();
}

void CHUXSearchToolDlg::search() {
  list_->results().clear();
  auto command = commandForServer(getActiveServer());
  if (region_.searchRestricted) return;
  criteria_.name = toWide(name_->text());
  criteria_.model = toWide(model_->text());
  criteria_.location = toWide(location_->text());
  // Ticked is sent as 2 and unticked as 0, for both boxes. initialise hides them, so the user
  // cannot tick them in the running dialog.
  criteria_.duplex = duplex_->isChecked() ? 2 : 0;
  criteria_.colour = colour_->isChecked() ? 2 : 0;
  criteria_.locationId = region_.chosenLocationId;
  std::vector<std::u16string> installed;
  listInstalledQueuesMachine(installed);
  const std::u16string defaultPrinter = getDefaultPrinterName();
  setStatus(loadResourceString(ids::kStringSearching));
  struct Reply {
    int result = trans::kFailed;
    uint16_t count = 0;
  };
  trans::CHUXCommClass* sender = command.get();
  // The background call works on a copy of the criteria and touches neither widgets nor members;
  // the fields were read above on the dialog's thread. The connection stays owned by the local
  // command.
  const trans::PrinterSearchCriteria criteria = criteria_;
  const auto reply = awaitInBackground<Reply>(this, [sender, criteria] {
    Reply r;
    // Without a connection the result remains kFailed, so that case ends in the same message as a
    // failed search. It also means command is not null once the result is kDone.
    if (sender) r.result = sender->sendPrinterSearch(criteria, r.count);
    return r;
  });
  if (!reply) return;
  if (reply->result != trans::kDone) {
    setStatus(u"");
    showMessageBox(this, loadResourceString(ids::kStringNoConnection), u"", MB_OK);
    return;
  }
  setStatus(searchCountText(reply->count));
  addSearchResults(*command, installed, defaultPrinter);
  // From now on the list shows search results, so refreshRows keeps rows whose queue is not
  // installed. A failed search returns earlier and leaves the flag as it was.
  showsInstalledList_ = false;
  list_->setFocus();
}

void CHUXSearchToolDlg::addSearchResults(trans::CHUXCommClass& command, const std::vector<std::u16string>& installed,
                                         const std::u16string& defaultPrinter) {
  trans::HandedOutSearchResult record;
  // Records are taken one at a time until none is left. Those without a usable UUID are still
  // shown. If there are no records, the values carried over to the next search stay unchanged.
  while (command.getNextSearchResult(record)) {
    ResultRow row{.name = record.name, .location = record.location, .model = record.model,
                  .comment = record.comment, .queueUuid = uuidText(record.queueUuid)};
    row.installed = !row.queueUuid.empty() && isInstalledUuid(row.queueUuid, installed);
    row.isDefault = isDefaultPrinterRow(row, defaultPrinter);
    list_->results().append(std::move(row));
    // The next search sends what the last record brought.
    criteria_.word = record.word;
    criteria_.flag3 = static_cast<uint8_t>(record.flag3);
  }
}

void CHUXSearchToolDlg::listInstalledPrinters(bool showHooked) {
  std::vector<std::u16string> queues;
  listInstalledQueuesMachine(queues);
  const std::u16string defaultPrinter = getDefaultPrinterName();
  for (const auto& uuid : queues) {
    // Local printer queues are left out unless ShowHooked asks for them. Name and model are looked
    // up by UUID, while location and comment are looked up by the printer name found from it.
    if (!showHooked && isLocalPrinterQueue(uuid)) continue;
    const std::u16string name = getQueuePrinterName(uuid);
    ResultRow row{.installed = true, .name = name, .location = getPrinterLocation(name),
                  .model = getQueueModel(uuid), .comment = getPrinterComment(name), .queueUuid = uuid};
    row.isDefault = isDefaultPrinterRow(row, defaultPrinter);
    list_->results().append(std::move(row));
  }
}

void CHUXSearchToolDlg::reset() {
  name_->clear();
  location_->clear();
  model_->clear();
  list_->results().clear();
  setStatus(u"");
  // Returns to the default region, which need not be all regions. The region levels and path are
  // dropped only when it is; otherwise they stay in place.
  region_.chosenLocationId = region_.defaultLocationId;
  region_.regionText = region_.defaultRegionText;
  if (region_.regionText == allRegionsText()) {
    region_.ouLevels.clear();
    region_.chosenPath.clear();
  }
  regionDialog_->forget();
  regionText_->setText(toQString(region_.regionText));
  name_->setFocus();
}

void CHUXSearchToolDlg::chooseRegion() {
  regionDialog_->exec();
  // The dialog's return value is not used; the outcome is read from region_. This flag is a
  // one-time signal, cleared here so that the next visit does not fall back to all regions.
  // Location id 0 goes with that choice.
  if (region_.allRegionsChosen) {
    region_.regionText = allRegionsText();
    region_.allRegionsChosen = false;
    region_.chosenLocationId = 0;
  }
  regionText_->setText(toQString(region_.regionText));
  if (regionDialog_->serverChanged()) {
    searchButton_->setEnabled(!region_.searchRestricted);
    updateTitle();
    // The rows came from the previous server and would be misleading under the new title.
    list_->results().clear();
    setStatus(u"");
  }
  name_->setFocus();
}

int CHUXSearchToolDlg::installedCountOf(const std::vector<int>& rows) {
  // Expects row numbers that are valid now, because each is looked up in the list without a check.
  return static_cast<int>(
      std::count_if(rows.begin(), rows.end(), [this](int r) { return list_->results().row(r).installed; }));
}

bool CHUXSearchToolDlg::singleOrNoSelection() { return list_->selectedRows().size() <= 1; }

void CHUXSearchToolDlg::updateActionButtons() {
  const auto rows = list_->selectedRows();
  const SelectionActions actions = actionsForSelection(static_cast<int>(rows.size()), installedCountOf(rows));
  actionsEnabled_ = actions.actionsEnabled;
  install_->setEnabled(actions.buttonsEnabled);
  uninstall_->setEnabled(actions.buttonsEnabled);
  // Install and Uninstall take turns in the same role, so one is shown as the other is hidden.
  // When the selection gives no preference, showInstall is empty and the visible button stays.
  if (actions.showInstall) {
    install_->setVisible(*actions.showInstall);
    uninstall_->setVisible(!*actions.showInstall);
  }
}

void CHUXSearchToolDlg::disableActions() {
  actionsEnabled_ = false;
  install_->setEnabled(false);
  uninstall_->setEnabled(false);
}

bool CHUXSearchToolDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Return searches, before any control or the dialog handles it.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      search();
      return true;
    }
  } else if (event->type() == QEvent::FocusIn) {
    // Focus in a text field or the status line switches the actions off even though rows may stay
    // selected. The commands move focus to the status line when they finish, so the user has to
    // return to the list or change the selection before acting again.
    if (watched == name_ || watched == location_ || watched == model_ || watched == status_) disableActions();
    if (watched == list_) updateActionButtons();
  }
  return QDialog::eventFilter(watched, event);
}

QMenu* CHUXSearchToolDlg::createContextMenu() {
  const auto rows = list_->selectedRows();
  const int mark = list_->selectionMark();
  // The mark is the list's current row and may be -1, in which case it counts as not installed. It
  // is separate from the selected rows, whose numbers also shape the menu.
  const bool markInstalled = mark >= 0 && list_->results().row(mark).installed;
  const auto items = contextMenuFor(static_cast<int>(rows.size()), installedCountOf(rows), markInstalled);
  if (items.empty()) return nullptr;
  auto* menu = new QMenu(this);
  for (const MenuItem& item : items) {
    QAction* action = menu->addAction(resourceText(item.text));
    action->setObjectName(QString::number(item.command));
    action->setEnabled(item.enabled);
    // The command is copied into the handler, since the items are gone when the user picks one.
    connect(action, &QAction::triggered, this, [this, command = item.command] {
      switch (command) {
        case ids::kCommandInstall: installOrUninstallSelected(false); break;
        case ids::kCommandSetDefault: setAsDefaultPrinter(); break;
        case ids::kCommandUninstall: installOrUninstallSelected(true); break;
        case ids::kCommandProperties: showProperties(); break;
        case ids::kCommandInstallSelected:
          // The commands for several rows switch the actions on themselves, so they work even if
          // focus elsewhere had switched them off. The single-row commands leave the flag alone.
          actionsEnabled_ = true;
          installOrUninstallSelected(false);
          break;
        case ids::kCommandUninstallSelected:
          actionsEnabled_ = true;
          installOrUninstallSelected(true);
          break;
        default: break;
      }
    });
  }
  return menu;
}

void CHUXSearchToolDlg::showContextMenuAt(const QPoint& globalPosition) {
  QMenu* menu = createContextMenu();
  if (!menu) return;
  // popup() returns while the menu is still open, so the menu deletes itself on closing. Otherwise
  // each one would stay a child of the dialog until the dialog ends.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(globalPosition);
}

void CHUXSearchToolDlg::sortByColumn(int column) {
  const int flag = sortFlags_.click(column);
  list_->results().sortBy(column, flag);
}

void CHUXSearchToolDlg::setAsDefaultPrinter() {
  if (!actionsEnabled_) return;
  const int mark = list_->selectionMark();
  if (mark < 0) return;
  setStatus(loadResourceString(ids::kStringSettingDefault));
  const std::u16string name = list_->results().row(mark).name;
  if (setDefaultPrinterName(name)) {
    setStatus(stringWithName(ids::kStringDefaultSet, name));
    // Every row is written so that just the marked one carries the default sign: with four rows
    // and mark 2, rows 0, 1 and 3 lose it. On failure the rows stay untouched and the status line
    // is emptied.
    for (int r = 0; r < list_->results().rowCount(); ++r) {
      ResultRow row = list_->results().row(r);
      row.isDefault = r == mark;
      list_->results().update(r, row);
    }
  } else {
    setStatus(u"");
  }
  status_->setFocus();
}

void CHUXSearchToolDlg::showProperties() {
  if (!actionsEnabled_) return;
  const int mark = list_->selectionMark();
  if (mark < 0) return;
  const std::u16string name = list_->results().row(mark).name;
  if (name.empty()) return;
  // The thread takes a copy of the name and nothing of the dialog, because the dialog may close
  // while the properties are open. For the same reason the message is posted to the application
  // object, whose thread may show windows, and has no owner.
  std::thread([name] {
    if (runPrinterProperties(name)) return;
    QMetaObject::invokeMethod(qApp, [] {
      openMessageBox(nullptr, loadResourceString(ids::kStringNoProperties), loadResourceString(ids::kStringCaption),
                     MB_OK, [](int) {});
    });
  }).detach();
}

void CHUXSearchToolDlg::installOrUninstallSelected(bool uninstall) {
  const auto rows = list_->selectedRows();
  if (rows.empty() || !actionsEnabled_) {
    showMessageBox(this, loadResourceString(ids::kStringNoQueueSelected), loadResourceString(ids::kStringCaption),
                   MB_OK);
    return;
  }
  std::vector<QueueRequest> requests;
  // Rows already in the wanted state are skipped: installing three selected rows of which one is
  // installed makes two requests. The requests hold copies of UUID and name, as rows can move or
  // vanish before the timers fire.
  for (int r : rows) {
    const ResultRow& row = list_->results().row(r);
    if (row.name.empty() || row.queueUuid.empty()) continue;
    if (uninstall && row.installed) {
      requests.push_back({kUninstallRequest, row.queueUuid, row.name});
      setStatus(loadResourceString(ids::kStringUninstalling));
    } else if (!uninstall && !row.installed) {
      requests.push_back({kInstallRequest, row.queueUuid, row.name});
      setStatus(loadResourceString(ids::kStringInstalling));
    }
  }
  startRequests(std::move(requests));
}

void CHUXSearchToolDlg::startRequests(std::vector<QueueRequest> requests) {
  // One request a second: each waits its turn on a timer, so the dialog
  // stays usable meanwhile.
  int turn = 0;
  for (auto& request : requests) {
    status_->setFocus();
    // The turn is raised before it is multiplied, so three requests start after one, two and three
    // intervals. The dialog is the timer's context: closing it drops requests that have not
    // started.
    QTimer::singleShot(requestTimings().stagger * ++turn, this, [this, request] {
      status_->setFocus();
      // The run shares minimised_, so the flag outlives the dialog if need be. The guarded pointer
      // lets a result that arrives after closing be ignored.
      auto* run = new QueueRequestRun(request, frameGeometry(), minimised_,
                                      [dialog = QPointer<CHUXSearchToolDlg>(this)](const QueueRequest& r, uint32_t reply) {
                                        if (dialog) dialog->onWorkerResult(r, reply);
                                      });
      run->start();
    });
  }
}

void CHUXSearchToolDlg::onWorkerResult(const QueueRequest& request, uint32_t reply) {
  const bool succeeded = reply == kReplySuccess;
  UINT text = 0;
  if (request.type == kUninstallRequest) {
    if (succeeded) {
      // The buttons are switched here because focus is on the status line and updateActionButtons
      // may not run. A failed request leaves them as they are.
      install_->show();
      uninstall_->hide();
    }
    text = succeeded ? ids::kStringUninstallSucceeded : ids::kStringUninstallFailed;
  } else {
    if (succeeded) {
      install_->hide();
      uninstall_->show();
    }
    text = succeeded ? ids::kStringInstallSucceeded : ids::kStringInstallFailed;
  }
  refreshRows(stringWithName(text, request.name));
}

void CHUXSearchToolDlg::refreshRows(const std::u16string& resultText) {
  std::vector<std::u16string> installed;
  listInstalledQueuesMachine(installed);
  const std::u16string defaultPrinter = getDefaultPrinterName();
  ResultListModel& results = list_->results();
  for (int r = 0; r < results.rowCount();) {
    ResultRow row = results.row(r);
    row.installed = isInstalledUuid(row.queueUuid, installed);
    if (!row.installed && showsInstalledList_) {
      // The index is not advanced, since the next row moves into this place. If B of A, B, C is
      // removed at 1, C is then examined at 1.
      results.removeAt(r);
      continue;
    }
    row.isDefault = isDefaultPrinterRow(row, defaultPrinter);
    results.update(r++, row);
  }
  setStatus(resultText);
  status_->setFocus();
}

void CHUXSearchToolDlg::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // Earlier resizes, such as the constructor's, come before the layout is attached and the
  // starting width is known.
  if (!initialised_) return;
  layout_.onSize();
  const int constant = windowsMajorVersion_ == 5 ? kColumnWidthConstantVersion5 : kColumnWidthConstant;
  // Never below 0: a narrow window would otherwise wrap to a huge width.
  const int commentWidth = std::clamp(width() - initialWindowWidth_ + constant, 0, 0xFFFF);
  list_->horizontalHeader()->resizeSection(kColumnComment, commentWidth);
}

void CHUXSearchToolDlg::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // Keeps the shared atomic flag in step with the window, so running requests can read the state
  // without touching the dialog.
  if (event->type() == QEvent::WindowStateChange) minimised_->store(isMinimized());
}

void CHUXSearchToolDlg::bringToFront() {
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
}

void CHUXSearchToolDlg::showAbout() {
  CAboutDlg about(this);
  about.exec();
}

}  // namespace velmora::search
