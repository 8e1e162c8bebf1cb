#include "window_front.h"

#include <QApplication>
#include <QWidget>

namespace velmora::client {
namespace {

// The window's dialog that is open in front of it, else the window.
QWidget* lastActivePopup(QWidget* window) {
  QWidget* modal = QApplication::activeModalWidget();
  for (QWidget* owner = modal ? modal->parentWidget() : nullptr; owner; owner = owner->parentWidget())
    if (owner->window() == window) return modal;
  return window;
}

}  // namespace

bool bringWindowToFront(QWidget* window) {
  if (!window) return false;
  QWidget* top = window->window();
  QWidget* popup = lastActivePopup(top);
  const bool wasVisible = popup->isVisible();
  if (!top->isMinimized()) top->showMinimized();
  popup->showNormal();
  popup->raise();
  popup->activateWindow();
  return wasVisible;
}

}  // namespace velmora::client
