// What the desktop tells the tray client of its session, in place of the
// messages a hidden window receives: the return from standby (the login
// manager's PrepareForSleep signal on the system bus, with false once the
// computer is awake again). The end of the session comes through the
// program's console events and the session manager (main.cpp).
#pragma once

#include <QObject>

#include <functional>

namespace velmora::client {

class SessionEvents : public QObject {
  Q_OBJECT

 public:
  // `resumed` runs on the GUI thread each time the computer wakes up.
  explicit SessionEvents(std::function<void()> resumed, QObject* parent = nullptr);

  // Whether the login manager's signals can be heard (a system bus exists).
  bool listening() const { return listening_; }

 private slots:
  void onPrepareForSleep(bool sleeping);

 private:
  std::function<void()> resumed_;
  bool listening_ = false;
};

}  // namespace velmora::client
