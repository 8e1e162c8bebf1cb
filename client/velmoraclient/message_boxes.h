// showMessage: every user message of the tray client goes through here. A
// worker thread shows a box and waits for its answer; the GUI thread shows
// it through the dispatcher, so that several boxes may be open at once. The
// box that opened last is the state's current box until it closes; the
// Short ID watcher may cancel it from its own thread.
#pragma once

#include <QPointer>

#include <functional>
#include <map>
#include <string>

#include "gui_dispatcher.h"
#include "html_message_box.h"
#include "shared_state.h"

namespace velmora::client {

class MessageBoxes {
 public:
  MessageBoxes(GuiDispatcher& dispatcher, TrayClientState& state, IUrlOpener& urlOpener)
      : dispatcher_(dispatcher), state_(state), urlOpener_(urlOpener) {}

  // From a worker: the answer of the box, Cancel (2) when the client shuts
  // down before the user answers.
  int showMessage(const std::u16string& text, const std::u16string& caption, unsigned type);
  // On the GUI thread: shows the box; `done` gets its answer.
  void open(const std::u16string& text, const std::u16string& caption, unsigned type,
            std::function<void(int)> done);
  // From any thread: the box answers Cancel, if it is still open.
  void cancel(MessageBoxId id);

 private:
  GuiDispatcher& dispatcher_;
  TrayClientState& state_;
  IUrlOpener& urlOpener_;
  MessageBoxId lastId_ = 0;                           // GUI thread only
  std::map<MessageBoxId, QPointer<CHtmlMsgBox>> open_;  // GUI thread only
};

}  // namespace velmora::client
