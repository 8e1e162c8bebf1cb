/*
 * Draws the program's icon in code and keeps one entry for it in the notification area through
 * trayIcon_. OnCreate adds that entry under kIconId, and the show, hide, tooltip and balloon calls
 * then address it by the same id. iconShown_ remembers the last show or hide, so that the entry
 * can be rebuilt as shown or hidden when the host reports a restart.
 */
#include "main_frame.h"

#include <QPainter>
#include <QPixmap>
#include <QtDebug>

namespace velmora::client {
namespace {

constexpr char16_t kIconTooltip[] = u"VelmoraClient";

}  // namespace

QIcon programIcon() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(0x1f, 0x5f, 0xa8));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(1, 1, 30, 30);
  painter.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPolyline(QPolygon({QPoint(9, 9), QPoint(16, 23), QPoint(23, 9)}));
  return QIcon(pixmap);
}

CMainFrame::CMainFrame(ITrayHost& host, const TrayMenuSettings& settings, const std::atomic<bool>& signedIn,
                       CMyAppTrayIcon::Actions actions)
    : followPrintList_(std::make_unique<ClientRedundancyList>()),
      trayIcon_(host, settings, signedIn, std::move(actions)) {
  // Registered in the body, when trayIcon_ is already built, because the handler works on it.
  host.setRestartHandler([this] { onTaskbarCreated(); });
}

CMainFrame::~CMainFrame() = default;

bool CMainFrame::OnCreate() { return trayIcon_.addIcon(programIcon(), kIconId, kIconTooltip); }

void CMainFrame::showTrayIcon() {
  iconShown_ = true;
  trayIcon_.showIcon(kIconId);
}

void CMainFrame::hideTrayIcon() {
  iconShown_ = false;
  trayIcon_.hideIcon(kIconId);
}

void CMainFrame::setTrayTooltip(const std::u16string& text) { trayIcon_.setTooltip(kIconId, text); }

void CMainFrame::showBalloon(const std::u16string& caption, const std::u16string& text, uint32_t infoType) {
  const bool shown = trayIcon_.showBalloon(kIconId, caption, text, infoType, kBalloonSeconds);
  qInfo().noquote() << (shown ? "balloon shown:" : "balloon not shown:") << QString::fromStdU16String(caption)
                    << "|" << QString::fromStdU16String(text);
}

void CMainFrame::onTaskbarCreated() {
  // The old entry goes first, since the new one takes the same id; iconShown_ then decides whether
  // it is shown.
  trayIcon_.removeIcon(kIconId);
  trayIcon_.addIcon(programIcon(), kIconId, kIconTooltip);
  if (iconShown_)
    showTrayIcon();
  else
    hideTrayIcon();
}

}  // namespace velmora::client
