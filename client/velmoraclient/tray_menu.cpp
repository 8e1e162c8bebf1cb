/*
 * Turns a set of switches into the tray icon's popup and its double-click behaviour. The settings
 * become a model once, which fixes the entries, their command numbers and the double-click flags
 * for the icon's lifetime. Opening the popup copies that model into a new QMenu, and a chosen
 * entry hands its number to onCommand. Whoever receives the number asks the model's actionFor what
 * it stands for.
 */
#include "tray_menu.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

#include "common/config_store.h"
#include "resource_strings.h"

namespace velmora::client {
namespace {

// Commands start at 48000 + 7 = 48007, so the four possible entries end at 48010, the last slot of
// the model's actions array. A fifth entry would need a larger range.
constexpr int kFirstEntryIndex = 7;
constexpr DWORD kTrayIconModeWithoutMenu = 2;

struct EntryDefinition {
  bool TrayMenuSettings::*setting;
  UINT textString;
  TrayAction action;
};

// In the order the entries appear and are numbered.
constexpr EntryDefinition kEntries[] = {
    {&TrayMenuSettings::searchTool, 182, kActionStartSearchTool},
    {&TrayMenuSettings::selfService, 181, kActionSelfService},
    {&TrayMenuSettings::clientBilling, 179, kActionClientBilling},
    {&TrayMenuSettings::logout, 180, kActionSignOut},
};

std::unique_ptr<CMenuItem> commandEntry(UINT textString, int index) {
  auto entry = std::make_unique<CMenuItem>();
  entry->text = loadResourceString(textString);
  entry->name = entry->description = entry->text;
  entry->commandIndex = index;
  return entry;
}

}  // namespace

TrayMenuSettings TrayMenuSettings::read() {
  TrayMenuSettings settings;
  settings.trayIconMode = getTrayIconMode();
  settings.searchTool = getShowTrayMenuStartSearchTool();
  settings.selfService = getShowTrayMenuSelfService();
  settings.clientBilling = getShowTrayMenuClientBilling();
  settings.logout = getShowTrayMenuLogout();
  settings.clientBillingBrowse = getClientBillingBrowse();
  return settings;
}

// Numbers go to the entries that are switched on, without gaps, so they are not tied to an action.
// With only selfService and clientBilling set, self service gets 48007 and billing 48008.
TrayMenuModel::TrayMenuModel(const TrayMenuSettings& settings)
    : trayIconMode(settings.trayIconMode), browse(settings.clientBillingBrowse) {
  // Without entries a double click has nothing to open.
  if (trayIconMode == kTrayIconModeWithoutMenu) {
    onlyClientBilling = false;
    return;
  }
  int index = kFirstEntryIndex;
  for (const EntryDefinition& definition : kEntries) {
    if (!(settings.*definition.setting)) continue;
    if (definition.action != kActionClientBilling) onlyClientBilling = false;
    if (definition.action == kActionStartSearchTool) searchTool = true;
    actions[index] = definition.action;
    root.children.push_back(commandEntry(definition.textString, index++));
  }
  // The loop clears the flag only for entries other than billing, so with no entry at all it would
  // still be true here.
  if (!settings.clientBilling) onlyClientBilling = false;
}

// Looks for a real entry instead of reading the array directly: an empty slot holds 0, which is
// also kActionClientBilling, so an unused number would otherwise open billing.
std::optional<int> TrayMenuModel::actionFor(int command) const {
  for (const auto& child : root.children)
    if (child->kind == MenuItemKind::kCommand && child->command() == command) return actions[child->commandIndex];
  return std::nullopt;
}

// Submenus are filled by recursion. Leaving out the sign-out entry does not renumber the others,
// because the numbers come from the model.
void buildMenu(QMenu& menu, const CPopMenuItem& popup, const TrayMenuModel& model, bool signedIn) {
  for (const auto& child : popup.children) {
    const QString text = QString::fromStdU16String(child->text);
    switch (child->kind) {
      case MenuItemKind::kCommand: {
        // The sign-out entry shows only to a signed-in user.
        if (!signedIn && model.actionFor(child->command()) == kActionSignOut) break;
        QAction* action = menu.addAction(text);
        action->setData(child->command());
        // An unchecked entry is not made checkable, so choosing it does not toggle a mark.
        action->setCheckable(child->checked);
        action->setChecked(child->checked);
        break;
      }
      case MenuItemKind::kPopup:
        buildMenu(*menu.addMenu(text), static_cast<const CPopMenuItem&>(*child), model, signedIn);
        break;
      case MenuItemKind::kSeparator:
        menu.addSeparator();
        break;
    }
  }
}

// The QPointer becomes null when Qt destroys the menu, so a popup that deleted itself after
// closing leaves no dangling pointer for openPopup or the next delete.
struct CMyAppTrayIcon::Popup {
  QPointer<QMenu> menu;
};

CMyAppTrayIcon::CMyAppTrayIcon(ITrayHost& host, const TrayMenuSettings& settings, const std::atomic<bool>& signedIn,
                               Actions actions)
    : CSysTrayIcon(host),
      model_(settings),
      signedIn_(signedIn),
      actions_(std::move(actions)),
      popup_(std::make_unique<Popup>()) {}

// The menu has no parent widget to delete it, and its triggered handler uses this object, so it
// must not outlive the icon.
CMyAppTrayIcon::~CMyAppTrayIcon() { delete popup_->menu.data(); }

// Deletes a popup that is still there before making the new one, so there is one at a time. The
// signed-in flag is read at this moment; a change while the popup is open shows at the next
// opening.
void CMyAppTrayIcon::loadMenu(int x, int y) {
  delete popup_->menu.data();
  auto* menu = new QMenu;
  menu->setObjectName("130");
  buildMenu(*menu, model_.root, model_, signedIn_);
  QObject::connect(menu, &QMenu::triggered, menu, [this](QAction* action) {
    if (actions_.onCommand) actions_.onCommand(action->data().toInt());
  });
  // Deletion waits for the event loop, so the menu still exists to report the entry whose choice
  // closed it.
  QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
  popup_->menu = menu;
  menu->popup(QPoint(x, y));
  menu->activateWindow();
}

QMenu* CMyAppTrayIcon::openPopup() const { return popup_->menu.data(); }

// At most one branch can apply, since a search tool entry clears onlyClientBilling. With neither
// flag set, the action does nothing.
void CMyAppTrayIcon::onIconAction(uint32_t, int, int) {
  if (model_.onlyClientBilling) {
    if (actions_.runBillingDialog) actions_.runBillingDialog();
  } else if (model_.searchTool) {
    if (actions_.startSearchTool) actions_.startSearchTool();
  }
}

}  // namespace velmora::client
