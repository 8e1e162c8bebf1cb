// The one QApplication of a widget test program (made before the first test
// runs, on the main thread) and the bounded wait of the widget tests.
#pragma once

#include <QWidget>

#include <chrono>
#include <functional>

namespace qttest {

// Processes events until the condition holds or the hang guard ends; true
// when it holds.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds hangGuard = std::chrono::milliseconds(20000));

// The top-level widget of the class with this objectName, once it shows.
template <typename T>
T* waitForWindow(const QString& objectName);

}  // namespace qttest

#include <QApplication>

template <typename T>
T* qttest::waitForWindow(const QString& objectName) {
  T* found = nullptr;
  waitUntil([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == objectName && w->isVisible())
        if ((found = dynamic_cast<T*>(w))) return true;
    return false;
  });
  return found;
}
