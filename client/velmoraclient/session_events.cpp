/*
 * Subscribes a slot to the login manager's sleep signal on the system bus and runs the stored
 * callback when the signal carries false; going to sleep triggers nothing.
 */
#include "session_events.h"

#include <QDBusConnection>

namespace velmora::client {

SessionEvents::SessionEvents(std::function<void()> resumed, QObject* parent)
    : QObject(parent), resumed_(std::move(resumed)) {
  QDBusConnection bus = QDBusConnection::systemBus();
  listening_ = bus.isConnected() &&
               bus.connect("", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", this,
                           SLOT(onPrepareForSleep(bool)));
}

void SessionEvents::onPrepareForSleep(bool sleeping) {
  if (!sleeping && resumed_) resumed_();
}

}  // namespace velmora::client
