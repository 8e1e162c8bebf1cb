/*
 * Builds the program's QApplication in a gtest environment that registers itself during static
 * initialisation, and lets a test pump events until a condition holds or its time runs out.
 */
#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <QTest>

#include <memory>

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    application_ = std::make_unique<QApplication>(argc_, argv_);
    // Otherwise closing the last window of one test could ask the application to quit and disturb
    // later event loops.
    QApplication::setQuitOnLastWindowClosed(false);
  }
  void TearDown() override { application_.reset(); }

 private:
  // QApplication keeps referring to argc and argv, so they are members declared before it and
  // destroyed after it.
  int argc_ = 1;
  char name_[16] = "widget-tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> application_;
};

[[maybe_unused]] const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

bool qttest::waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds hangGuard) {
  const auto end = std::chrono::steady_clock::now() + hangGuard;
  while (!condition()) {
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // zero guard.
    if (std::chrono::steady_clock::now() > end) return false;
    QTest::qWait(5);
  }
  return true;
}
