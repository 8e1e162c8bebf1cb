// bringWindowToFront: puts a window of the tray client in front of the
// user's other windows, as a window that a background program opens would
// otherwise stay behind them. The window (or the dialog it has open, its
// last active pop-up) is minimised and restored, raised and activated.
#pragma once

class QWidget;

namespace velmora::client {

// False when there is no window; else whether it was visible before.
bool bringWindowToFront(QWidget* window);

}  // namespace velmora::client
