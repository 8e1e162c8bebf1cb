// The tray icon's popup menu: at most four entries, each switched on by a
// machine setting and numbered from command 48007 in a fixed order (search
// for printers, manage my print jobs, client billing, log out). The entries
// are built once, with the icon; the popup is built anew for every right
// press, and shows the sign-out entry only while the user is signed in.
// The same settings decide what a double click on the icon does.
#pragma once

#include <windows.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sys_tray_icon.h"

class QMenu;

namespace velmora::client {

enum class MenuItemKind { kCommand = 0, kPopup = 1, kSeparator = 2 };

inline constexpr int kFirstTrayCommand = 48000;
inline constexpr int kLastTrayCommand = 48010;

struct CMenuItem {
  virtual ~CMenuItem() = default;
  MenuItemKind kind = MenuItemKind::kCommand;
  std::u16string text = u"NONE";
  bool checked = false;
  int commandIndex = -1;
  // Set to the entry's text, never shown.
  std::u16string name = u"NONE", description = u"NONE";

  int command() const { return kFirstTrayCommand + commandIndex; }
};

// A submenu; owns its entries.
struct CPopMenuItem : CMenuItem {
  CPopMenuItem() { kind = MenuItemKind::kPopup; }
  std::vector<std::unique_ptr<CMenuItem>> children;
};

enum TrayAction { kActionClientBilling = 0, kActionSignOut = 1, kActionSelfService = 2, kActionStartSearchTool = 3 };

// The machine settings the menu is built from.
struct TrayMenuSettings {
  DWORD trayIconMode = 0;
  bool searchTool = false, selfService = false, clientBilling = false, logout = false;
  bool clientBillingBrowse = false;

  static TrayMenuSettings read();
};

// The entries and the values the rest of the tray client reads of them.
struct TrayMenuModel {
  explicit TrayMenuModel(const TrayMenuSettings& settings);

  DWORD trayIconMode;
  // The action of each command 48000-48010; 0 where no entry is.
  std::array<int, kLastTrayCommand - kFirstTrayCommand + 1> actions{};
  // Client billing is the only entry: a double click opens it.
  bool onlyClientBilling = true;
  // A double click starts the search tool (unless billing is the only entry).
  bool searchTool = false;
  bool browse = false;
  CPopMenuItem root;

  // The action of a command that has an entry.
  std::optional<int> actionFor(int command) const;
};

// Inserts the entries of `popup` into `menu` in their order, each command
// carrying its number as the action's data.
void buildMenu(QMenu& menu, const CPopMenuItem& popup, const TrayMenuModel& model, bool signedIn);

class CMyAppTrayIcon : public CSysTrayIcon {
 public:
  struct Actions {
    std::function<void(int command)> onCommand{};  // a chosen entry
    std::function<void()> runBillingDialog{};    // a double click, when billing is the icon's action
    std::function<void()> startSearchTool{};     // a double click, when the search tool is
  };

  CMyAppTrayIcon(ITrayHost& host, const TrayMenuSettings& settings, const std::atomic<bool>& signedIn,
                 Actions actions);
  ~CMyAppTrayIcon() override;

  const TrayMenuModel& model() const { return model_; }
  // The popup at the screen point; the chosen command goes to onCommand.
  void loadMenu(int x, int y);
  // The popup while it is open, else null.
  QMenu* openPopup() const;

  void onRightButton(uint32_t, int x, int y) override { loadMenu(x, y); }
  void onIconAction(uint32_t id, int x, int y) override;

 private:
  const TrayMenuModel model_;
  const std::atomic<bool>& signedIn_;
  const Actions actions_;
  struct Popup;
  std::unique_ptr<Popup> popup_;
};

}  // namespace velmora::client
