/*
 * Turns add, modify and delete requests for tray entries into operations on QSystemTrayIcon
 * objects, which a map owns by entry id. The entry's flags decide which of its parts reach the
 * icon, so a modify leaves the unflagged parts as they were. Clicks travel the other way: the
 * lambda connected on add carries the id to the stored mouse handler.
 */
#include "qt_tray_host.h"

#include <QCursor>

namespace velmora::client {
namespace {

QSystemTrayIcon::MessageIcon messageIcon(uint32_t infoType) {
  switch (infoType) {
    case kInfoInformation:
      return QSystemTrayIcon::Information;
    case kInfoWarning:
      return QSystemTrayIcon::Warning;
    case kInfoError:
      return QSystemTrayIcon::Critical;
    default:
      return QSystemTrayIcon::NoIcon;
  }
}

}  // namespace

// False means the request does not fit the map: an add for an id already present, or a modify or
// delete for an unknown one.
bool QtTrayHost::notify(TrayNotify action, const TrayIconEntry& entry) {
  const auto found = icons_.find(entry.id);
  if (action == TrayNotify::kAdd) {
    if (found != icons_.end()) return false;
    auto icon = std::make_unique<QSystemTrayIcon>();
    // Copied because the lambda runs at a later click, when the referenced entry may be gone.
    const uint32_t id = entry.id;
    connect(icon.get(), &QSystemTrayIcon::activated, this,
            [this, id](QSystemTrayIcon::ActivationReason reason) { onActivated(id, reason); });
    apply(*icon, entry);
    icon->show();
    icons_[id] = std::move(icon);
    return true;
  }
  if (found == icons_.end()) return false;
  if (action == TrayNotify::kDelete) {
    // Destroying the icon also removes it from the status area and drops its signal connection.
    icons_.erase(found);
    return true;
  }
  apply(*found->second, entry);
  return true;
}

void QtTrayHost::apply(QSystemTrayIcon& icon, const TrayIconEntry& entry) {
  if (entry.flags & kTrayIcon) icon.setIcon(entry.icon);
  if (entry.flags & kTrayTip) icon.setToolTip(QString::fromStdU16String(entry.tip));
  if (entry.flags & kTrayInfo)
    icon.showMessage(QString::fromStdU16String(entry.infoTitle), QString::fromStdU16String(entry.info),
                     messageIcon(entry.infoType), static_cast<int>(entry.timeoutMilliseconds));
}

void QtTrayHost::onActivated(uint32_t id, QSystemTrayIcon::ActivationReason reason) {
  if (!mouseHandler_) return;
  // The activated signal carries no position, so the cursor is read here.
  const QPoint at = QCursor::pos();
  const TrayMouse event = reason == QSystemTrayIcon::DoubleClick ? TrayMouse::kLeftDoubleClick
                          : reason == QSystemTrayIcon::Context   ? TrayMouse::kRightButton
                                                                 : TrayMouse::kOther;
  mouseHandler_(id, event, at.x(), at.y());
}

}  // namespace velmora::client
