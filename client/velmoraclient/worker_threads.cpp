/*
 * Keeps a locked list of threads with a done flag for each, so start can tell finished threads
 * from running ones without blocking.
 */
#include "worker_threads.h"

namespace velmora::client {

WorkerThreads::~WorkerThreads() {
  std::lock_guard lock(mutex_);
  for (Worker& worker : workers_) worker.thread.join();
}

void WorkerThreads::start(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  // The flag is set as a thread's last step, so joining here hardly waits; unfinished threads stay
  // listed.
  workers_.remove_if([](Worker& worker) {
    if (!*worker.done) return false;
    worker.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  workers_.push_back({std::thread([work = std::move(work), done] {
                        work();
                        *done = true;
                      }),
                      done});
}

}  // namespace velmora::client
