// CMainFrame: the tray client's hidden main frame. It owns the program's
// icon in the notification area (icon id 1) with its popup menu, and the
// user's follow-print list, which writes itself when the frame goes. GUI
// thread only; balloons from workers come through the application.
#pragma once

#include <QIcon>

#include <memory>
#include <string>

#include "follow_print_list.h"
#include "tray_menu.h"

namespace velmora::client {

// The program's icon (resource 162).
QIcon programIcon();

class CMainFrame {
 public:
  static constexpr uint32_t kIconId = 1;
  static constexpr uint32_t kBalloonSeconds = 15;

  CMainFrame(ITrayHost& host, const TrayMenuSettings& settings, const std::atomic<bool>& signedIn,
             CMyAppTrayIcon::Actions actions);
  ~CMainFrame();

  // Adds the icon entry (not shown yet) with the tooltip "VelmoraClient".
  bool OnCreate();
  void showTrayIcon();
  void hideTrayIcon();
  void setTrayTooltip(const std::u16string& text);
  // Shows the balloon and notes in the log what it showed.
  void showBalloon(const std::u16string& caption, const std::u16string& text, uint32_t infoType);
  // The host lost the icon: added again as it was, shown or hidden.
  void onTaskbarCreated();

  CMyAppTrayIcon& trayIcon() { return trayIcon_; }
  ClientRedundancyList& followPrintList() { return *followPrintList_; }

 private:
  std::unique_ptr<ClientRedundancyList> followPrintList_;
  CMyAppTrayIcon trayIcon_;
  bool iconShown_ = false;
};

}  // namespace velmora::client
