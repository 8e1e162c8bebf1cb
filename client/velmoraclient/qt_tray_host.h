// The desktop's notification area through Qt: one QSystemTrayIcon per icon
// entry. Qt registers its icons with the desktop again by itself when the
// desktop's status area restarts, so this host never reports a restart.
#pragma once

#include <QObject>
#include <QSystemTrayIcon>

#include <map>
#include <memory>

#include "tray_host.h"

namespace velmora::client {

class QtTrayHost : public QObject, public ITrayHost {
 public:
  bool notify(TrayNotify action, const TrayIconEntry& entry) override;
  void setMouseHandler(MouseHandler handler) override { mouseHandler_ = std::move(handler); }
  void setRestartHandler(std::function<void()>) override {}

 private:
  void apply(QSystemTrayIcon& icon, const TrayIconEntry& entry);
  void onActivated(uint32_t id, QSystemTrayIcon::ActivationReason reason);

  std::map<uint32_t, std::unique_ptr<QSystemTrayIcon>> icons_;
  MouseHandler mouseHandler_;
};

}  // namespace velmora::client
