// The desktop's notification area as the tray icon class sees it: icon
// entries added, changed and deleted by id, with their tooltip and balloon,
// and the mouse events that come back for them. The program's host is the
// desktop's status icon (QSystemTrayIcon); tests put a recorder in its place.
#pragma once

#include <QIcon>

#include <cstdint>
#include <functional>
#include <string>

namespace velmora::client {

// Which fields of an entry count, as the shell's flags name them.
enum TrayIconFlags : uint32_t {
  kTrayMessage = 0x1,  // NIF_MESSAGE: mouse events are wanted
  kTrayIcon = 0x2,     // NIF_ICON
  kTrayTip = 0x4,      // NIF_TIP
  kTrayInfo = 0x10,    // NIF_INFO: a balloon is asked for
};

// The balloon icon: none, information, warning, error.
enum TrayInfoType : uint32_t { kInfoNone = 0, kInfoInformation = 1, kInfoWarning = 2, kInfoError = 3 };

// What the shell keeps of one icon (NOTIFYICONDATAW's fields that count).
struct TrayIconEntry {
  uint32_t id = 0;
  uint32_t flags = 0;
  QIcon icon;
  std::u16string tip;        // at most 127 characters
  std::u16string info;       // balloon text, at most 255
  std::u16string infoTitle;  // balloon caption, at most 63
  uint32_t infoType = kInfoNone;
  uint32_t timeoutMilliseconds = 0;
};

enum class TrayNotify { kAdd, kModify, kDelete };
enum class TrayMouse { kLeftDoubleClick, kRightButton, kOther };

class ITrayHost {
 public:
  using MouseHandler = std::function<void(uint32_t id, TrayMouse event, int x, int y)>;

  virtual ~ITrayHost() = default;
  // Shell_NotifyIconW: false when the host refuses (an unknown id for a
  // change or a deletion, an id added twice).
  virtual bool notify(TrayNotify action, const TrayIconEntry& entry) = 0;
  // Where the host's mouse events for the icons go (on the GUI thread).
  virtual void setMouseHandler(MouseHandler handler) = 0;
  // Called when the host has restarted and lost every icon ("TaskbarCreated").
  virtual void setRestartHandler(std::function<void()> handler) = 0;
};

}  // namespace velmora::client
