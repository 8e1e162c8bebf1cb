// One search tool per user and logon session. The first instance holds a
// named mutex for its whole life; the name carries the user's domain and
// name and lives in the session's namespace. A later start finds the mutex
// taken, asks the running instance "are you me" over a pipe of the same
// name and session, and ends; the running instance brings its window to the
// front itself (one process cannot raise another's window here).
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace velmora::search {

inline constexpr char16_t kMutexPrefix[] = u"HUXSEARCHTOOL-{6266EA98_9D68_4CAD_B925_E376A8B0394B}";
inline constexpr char16_t kAreYouMe[] = u"UWM_ARE_YOU_ME";
inline constexpr std::chrono::milliseconds kAnswerTimeout{200};

// The prefix, then "-" domain "-" user when the user's name can be read
// (both in buffers of 64 characters); the bare prefix otherwise.
std::u16string singleInstanceMutexName();

// Takes the mutex. True when another instance holds it already (the create
// reported ERROR_ALREADY_EXISTS or ERROR_ACCESS_DENIED); any other failure
// counts as the first instance. The handle stays open for the process.
bool anotherInstanceRuns(const std::u16string& mutexName);

// The pipe the running instance answers on: the mutex name and the session.
std::u16string instancePipeName(const std::u16string& mutexName);

// Asks the running instance; true when it answered within the time-out.
bool askRunningInstance(const std::u16string& mutexName);

// The running instance's side: answers every "are you me" and calls
// `asked` (on its own thread) for each.
class InstanceAnswerer {
 public:
  InstanceAnswerer(const std::u16string& mutexName, std::function<void()> asked);
  ~InstanceAnswerer();
  InstanceAnswerer(const InstanceAnswerer&) = delete;
  InstanceAnswerer& operator=(const InstanceAnswerer&) = delete;

 private:
  void serve(HANDLE first);

  const std::u16string pipeName_;
  const std::function<void()> asked_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace velmora::search
