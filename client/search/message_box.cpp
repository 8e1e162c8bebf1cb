/*
 * Shows a message box in one of two ways, blocking or with a callback, after checking whether a
 * recorder is set. A recorder takes the place of the box and its return value becomes the answer.
 * Otherwise a QMessageBox with a single OK button is built, and the answer is 1 however it is
 * closed.
 */
#include "message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <mutex>

#include <winuser.h>

#include "client/search/qt_text.h"

namespace velmora::search {
namespace {

constexpr int kIdOk = 1;
constexpr unsigned kIconMask = 0xF0;

std::mutex g_recorderMutex;
MessageBoxRecorder g_recorder;

// Returns a copy, so the lock is free again before the recorder runs and a recorder may call
// setMessageBoxRecorder without a deadlock.
MessageBoxRecorder recorder() {
  std::lock_guard lock(g_recorderMutex);
  return g_recorder;
}

QMessageBox* newBox(QWidget* owner, const std::u16string& text, const std::u16string& caption, unsigned style) {
  auto* box = new QMessageBox(owner);
  box->setTextFormat(Qt::PlainText);
  box->setText(toQString(text));
  box->setWindowTitle(toQString(caption));
  box->setIcon((style & kIconMask) == MB_ICONERROR ? QMessageBox::Critical : QMessageBox::NoIcon);
  box->setStandardButtons(QMessageBox::Ok);
  box->setAttribute(Qt::WA_DeleteOnClose);
  return box;
}

}  // namespace

void setMessageBoxRecorder(MessageBoxRecorder newRecorder) {
  std::lock_guard lock(g_recorderMutex);
  g_recorder = std::move(newRecorder);
}

int showMessageBox(QWidget* owner, const std::u16string& text, const std::u16string& caption, unsigned style) {
  if (auto record = recorder()) return record({toQString(text), toQString(caption), style, owner != nullptr});
  QMessageBox* box = newBox(owner, text, caption, style);
  // exec deletes the box because of WA_DeleteOnClose, so the pointer is dead afterwards.
  box->exec();
  return kIdOk;
}

void openMessageBox(QWidget* owner, const std::u16string& text, const std::u16string& caption, unsigned style,
                    std::function<void(int)> done) {
  if (auto record = recorder()) {
    const int answer = record({toQString(text), toQString(caption), style, owner != nullptr});
    // Put off to the event loop, so that done does not run inside openMessageBox, just as with a
    // real box.
    QTimer::singleShot(0, qApp, [done = std::move(done), answer] { done(answer); });
    return;
  }
  QMessageBox* box = newBox(owner, text, caption, style);
  QObject::connect(box, &QMessageBox::finished, box, [done = std::move(done)](int) { done(kIdOk); });
  box->open();
}

}  // namespace velmora::search
