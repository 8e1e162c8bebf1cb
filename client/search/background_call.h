// Network calls of the dialogs run on a thread of their own while the window
// that asked waits disabled; the window keeps painting and the other windows
// of the tool keep working. The caller goes on with the result, on the GUI
// thread, in the order its algorithm gives.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace velmora::search {

// The work's result; none when the window went away meanwhile (the caller
// then stops).
template <typename R>
std::optional<R> awaitInBackground(QWidget* busy, std::function<R()> work) {
  struct Shared {
    std::optional<R> result;
  };
  auto shared = std::make_shared<Shared>();
  QPointer<QWidget> window(busy);
  QEventLoop loop;
  QPointer<QEventLoop> waiting(&loop);
  const bool wasEnabled = busy && busy->isEnabled();
  const bool wasActive = busy && busy->isActiveWindow();
  if (busy) busy->setEnabled(false);
  std::thread([shared, work = std::move(work), waiting] {
    R result = work();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [shared, waiting, result = std::move(result)]() mutable {
          shared->result = std::move(result);
          if (waiting) waiting->quit();
        },
        Qt::QueuedConnection);
  }).detach();
  while (!shared->result) loop.exec();
  if (!window) return std::nullopt;
  if (wasEnabled) window->setEnabled(true);
  // A disabled window loses its activation; it gets it back with its input.
  if (wasActive) window->activateWindow();
  return std::move(shared->result);
}

}  // namespace velmora::search
