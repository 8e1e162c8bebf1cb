// Dialog units, the measure the dialogs' templates are laid out in: a
// quarter of the font's average character width across, an eighth of its
// height down.
#pragma once

#include <QFontMetrics>
#include <QRect>
#include <QWidget>

namespace velmora::search {

inline QRect dialogUnitsRect(const QWidget& dialog, int x, int y, int width, int height) {
  const QFontMetrics metrics(dialog.font());
  const int across = metrics.averageCharWidth();
  const int down = metrics.height();
  return QRect(x * across / 4, y * down / 8, width * across / 4, height * down / 8);
}

}  // namespace velmora::search
