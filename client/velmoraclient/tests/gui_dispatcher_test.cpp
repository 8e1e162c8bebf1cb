// Workers asking the GUI thread: answers reach the worker that asked, in
// whatever order the user gives them, and shutdown frees every waiter.
#include "client/velmoraclient/gui_dispatcher.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QThread>

#include <thread>

#include "qt_test_support.h"

namespace {

using velmora::client::GuiDispatcher;

// Shows a dialog named `name` and answers with its result.
std::function<void(GuiDispatcher::Answer)> showDialog(const QString& name) {
  return [name](GuiDispatcher::Answer answer) {
    auto* dialog = new QDialog;
    dialog->setObjectName(name);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QDialog::finished, dialog, [answer](int result) { answer(result); });
    dialog->open();
  };
}

// A worker thread that asks once and keeps the answer.
struct Worker {
  Worker(GuiDispatcher& dispatcher, const QString& name, int cancelled = -1)
      : thread([&dispatcher, name, cancelled, this] { result = dispatcher.ask(showDialog(name), cancelled).get(); }) {}
  ~Worker() { thread.join(); }
  std::atomic<int> result{0};
  std::thread thread;
};

TEST(GuiDispatcher, TwoQuestionsOpenAtOnceAnswerInEitherOrder) {
  GuiDispatcher dispatcher;
  Worker first(dispatcher, "first"), second(dispatcher, "second");
  QPointer<QDialog> one = qttest::waitForWindow<QDialog>("first");
  QPointer<QDialog> two = qttest::waitForWindow<QDialog>("second");
  ASSERT_TRUE(one && two);
  two->done(7);
  EXPECT_TRUE(qttest::waitUntil([&] { return second.result == 7; }));
  EXPECT_EQ(first.result, 0);  // still waiting, its box still open
  EXPECT_TRUE(one->isVisible());
  one->done(6);
  EXPECT_TRUE(qttest::waitUntil([&] { return first.result == 6; }));
}

TEST(GuiDispatcher, ShutdownAnswersTheOpenQuestionAndEveryLaterOne) {
  auto dispatcher = std::make_unique<GuiDispatcher>();
  Worker waiting(*dispatcher, "open at shutdown", 2);
  QPointer<QDialog> box = qttest::waitForWindow<QDialog>("open at shutdown");
  ASSERT_TRUE(box);
  dispatcher->shutdown();
  EXPECT_TRUE(qttest::waitUntil([&] { return waiting.result == 2; }));
  int later = 0;
  std::thread([&] { later = dispatcher->ask(showDialog("after"), 9).get(); }).join();
  EXPECT_EQ(later, 9);
  dispatcher.reset();
  delete box;
}

TEST(GuiDispatcher, AskingOnTheGuiThreadFailsAtOnce) {
  GuiDispatcher dispatcher;
  EXPECT_THROW(dispatcher.ask(showDialog("never"), 0), std::logic_error);
}

TEST(GuiDispatcher, PostedWorkRunsOnTheGuiThread) {
  GuiDispatcher dispatcher;
  std::atomic<bool> onGuiThread{false};
  std::thread([&] { dispatcher.post([&] { onGuiThread = QThread::currentThread() == qApp->thread(); }); }).join();
  EXPECT_TRUE(qttest::waitUntil([&] { return onGuiThread.load(); }));
}

}  // namespace
