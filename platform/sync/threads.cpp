// CreateThread, ResumeThread and the identity calls. A thread runs on a
// detached pthread; its handle's object records the exit code when the
// thread function returns or the thread calls ExitThread, and then signals
// waiters. A thread created suspended waits before its function until
// ResumeThread has brought its suspend count to 0.
#include <errhandlingapi.h>
#include <platform/waitable.h>
#include <processthreadsapi.h>
#include <synchapi.h>
#include <winerror.h>

#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <limits.h>
#include <mutex>
#include <thread>

namespace platform::sync {
namespace {

class ThreadObject : public Waitable {
 public:
  bool isSignalled(uint64_t, bool) override { return exited_; }

  void finish(DWORD code) {
    {
      std::lock_guard lock(waitMutex());
      exitCode_ = code;
      exited_ = true;
    }
    notifyWaiters();
  }

  DWORD exitCode() {
    std::lock_guard lock(waitMutex());
    return exited_ ? exitCode_ : static_cast<DWORD>(STILL_ACTIVE);
  }

  // The suspend count before the call; the thread runs once it is 0.
  DWORD resume() {
    std::lock_guard lock(suspendMutex_);
    const DWORD previous = suspendCount_;
    if (suspendCount_ > 0 && --suspendCount_ == 0) resumed_.notify_all();
    return previous;
  }
  void suspendAtStart() { suspendCount_ = 1; }
  void waitUntilResumed() {
    std::unique_lock lock(suspendMutex_);
    resumed_.wait(lock, [&] { return suspendCount_ == 0; });
  }

  DWORD pendingExitCode = 0;

 private:
  std::mutex suspendMutex_;
  std::condition_variable resumed_;
  DWORD suspendCount_ = 0;
  bool exited_ = false;
  DWORD exitCode_ = 0;
};

thread_local ThreadObject* t_current = nullptr;

// What a new thread needs; shared by the creator, which waits for the
// thread's id, and the thread, so that neither outlives the other's use.
struct Start {
  LPTHREAD_START_ROUTINE routine;
  LPVOID parameter;
  std::shared_ptr<ThreadObject> thread;
  std::mutex mutex;
  std::condition_variable started;
  DWORD threadId = 0;
};

// Records the exit code however the thread ends: by returning, or by
// ExitThread, whose unwinding runs this destructor.
struct ExitRecorder {
  std::shared_ptr<ThreadObject> thread;
  ~ExitRecorder() { thread->finish(thread->pendingExitCode); }
};

void* threadMain(void* argument) {
  ExitRecorder recorder;
  LPTHREAD_START_ROUTINE routine = nullptr;
  LPVOID parameter = nullptr;
  {
    std::unique_ptr<std::shared_ptr<Start>> owned(static_cast<std::shared_ptr<Start>*>(argument));
    const std::shared_ptr<Start> start = *owned;
    routine = start->routine;
    parameter = start->parameter;
    recorder.thread = start->thread;
    std::lock_guard lock(start->mutex);
    start->threadId = GetCurrentThreadId();
    start->started.notify_one();
  }
  t_current = recorder.thread.get();
  recorder.thread->waitUntilResumed();
  recorder.thread->pendingExitCode = routine(parameter);
  return nullptr;
}

}  // namespace
}  // namespace platform::sync

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                    LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
  using namespace platform::sync;
  if (!lpStartAddress) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  constexpr DWORD kCreateSuspended = 0x00000004;
  auto start = std::make_shared<Start>();
  start->routine = lpStartAddress;
  start->parameter = lpParameter;
  start->thread = std::make_shared<ThreadObject>();
  if (dwCreationFlags & kCreateSuspended) start->thread->suspendAtStart();
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (dwStackSize) pthread_attr_setstacksize(&attributes, std::max<SIZE_T>(dwStackSize, PTHREAD_STACK_MIN));
  pthread_t thread;
  auto* argument = new std::shared_ptr<Start>(start);
  const int error = pthread_create(&thread, &attributes, threadMain, argument);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    delete argument;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HANDLE handle = platform::insertHandle(start->thread);
  std::unique_lock lock(start->mutex);
  start->started.wait(lock, [&] { return start->threadId != 0; });
  if (lpThreadId) *lpThreadId = start->threadId;
  return handle;
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  auto thread = platform::lookupHandleAs<platform::sync::ThreadObject>(hThread);
  if (!thread) return FALSE;
  if (!lpExitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpExitCode = thread->exitCode();
  return TRUE;
}

DWORD ResumeThread(HANDLE hThread) {
  auto thread = platform::lookupHandleAs<platform::sync::ThreadObject>(hThread);
  if (!thread) return static_cast<DWORD>(-1);
  return thread->resume();
}

void ExitThread(DWORD dwExitCode) {
  if (platform::sync::t_current) platform::sync::t_current->pendingExitCode = dwExitCode;
  pthread_exit(nullptr);
}

DWORD GetCurrentThreadId() { return static_cast<DWORD>(gettid()); }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

void Sleep(DWORD dwMilliseconds) {
  if (dwMilliseconds == INFINITE) {
    for (;;) pause();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}
