// CSysTrayIcon: the program's icons in the notification area, kept as the
// shell keeps them (one entry per id) so that they can be shown, hidden and
// added again after the shell lost them. Its owner receives the mouse
// events: a right press opens the popup (for the derived class to fill), a
// left double click runs the icon's action. GUI thread only.
#pragma once

#include <list>

#include "tray_host.h"

namespace velmora::client {

class CSysTrayIcon {
 public:
  static constexpr size_t kTipCharacters = 127;
  static constexpr size_t kBalloonTitleCharacters = 63;
  static constexpr size_t kBalloonTextCharacters = 255;

  explicit CSysTrayIcon(ITrayHost& host);
  virtual ~CSysTrayIcon();
  CSysTrayIcon(const CSysTrayIcon&) = delete;
  CSysTrayIcon& operator=(const CSysTrayIcon&) = delete;

  // A new entry, not shown yet; false for a null icon or an id in use.
  bool addIcon(const QIcon& icon, uint32_t id, const std::u16string& tooltip);
  // Adds the icon to the shell when it is not shown, else changes it.
  bool showIcon(uint32_t id);
  // Takes the icon off the shell; the entry stays.
  bool hideIcon(uint32_t id);
  // Takes the icon off the shell and drops the entry.
  bool removeIcon(uint32_t id);
  bool setTooltip(uint32_t id, const std::u16string& text);
  // An info type other than 1 to 3 shows no icon. The balloon shows once:
  // later changes of the entry do not bring it back.
  bool showBalloon(uint32_t id, const std::u16string& caption, const std::u16string& text, uint32_t infoType,
                   uint32_t timeoutSeconds);

  // The owner window's mouse callback: a right press and a left double
  // click go to the handlers below, other events nowhere.
  void onTrayNotify(uint32_t id, TrayMouse event, int x, int y);
  // Both do nothing here.
  virtual void onRightButton(uint32_t id, int x, int y);
  virtual void onIconAction(uint32_t id, int x, int y);

 protected:
  ITrayHost& host() { return host_; }

 private:
  TrayIconEntry* find(uint32_t id);

  ITrayHost& host_;
  std::list<TrayIconEntry> entries_;
};

}  // namespace velmora::client
