// The one way from the tray client's worker threads to its widgets. Widgets
// live on the GUI thread only; a worker that must show a box or a dialog and
// wait for its answer asks the dispatcher, which has the GUI thread show it
// without a nested event loop (open()/show(), never exec()), so that several
// boxes can be open at once and each answers on its own.
//
//   post(work)      queues work for the GUI thread, from any thread.
//   ask(show, c)    from a worker: the GUI thread runs show(answer), which
//                   shows a dialog and calls answer(result) when it finishes;
//                   the worker blocks on the returned future. Asking on the
//                   GUI thread would wait for itself: it throws at once.
//   shutdown()      every unanswered question gets its cancelled value c, so
//                   that no worker hangs; later questions get it at once.
#pragma once

#include <QObject>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

class QDialog;

namespace velmora::client {

class GuiDispatcher : public QObject {
 public:
  // Fulfils its question once; later calls do nothing. Copyable, so that a
  // dialog's finished signal and a cancellation can both hold it.
  class Answer {
   public:
    void operator()(int result) const;

   private:
    friend class GuiDispatcher;
    struct Pending;
    explicit Answer(std::shared_ptr<Pending> pending) : pending_(std::move(pending)) {}
    std::shared_ptr<Pending> pending_;
  };

  // Made on the GUI thread, whose event loop runs the work.
  explicit GuiDispatcher(QObject* parent = nullptr);
  ~GuiDispatcher() override;

  void post(std::function<void()> work);
  std::future<int> ask(std::function<void(Answer)> show, int cancelledResult);
  void shutdown();

 private:
  std::mutex mutex_;
  bool stopped_ = false;
  std::vector<std::weak_ptr<Answer::Pending>> pending_;
};

// From a worker: the GUI thread shows the dialog that `make` builds there
// (deleted once it closes), and the worker gets its result; Rejected when
// the dispatcher shuts down first.
int runDialog(GuiDispatcher& dispatcher, std::function<QDialog*()> make);

}  // namespace velmora::client
