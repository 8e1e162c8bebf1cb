#include "single_instance.h"

#include <future>
#include <string>
#include <memory>
#include <vector>

#include "common/pipe_client_open.h"

namespace velmora::search {
namespace {

constexpr DWORD kNameBuffer = 64;
constexpr DWORD kMessageBytes = 64;

HANDLE createInstance(const std::u16string& name) {
  return CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                          PIPE_UNLIMITED_INSTANCES, kMessageBytes, kMessageBytes, 0, nullptr);
}

const DWORD kAreYouMeBytes = static_cast<DWORD>(std::char_traits<char16_t>::length(kAreYouMe) * sizeof(char16_t));

bool isAreYouMe(const char16_t* message, DWORD bytes) {
  return bytes == kAreYouMeBytes && std::u16string(message, bytes / sizeof(char16_t)) == kAreYouMe;
}

// One exchange as the asking side: the question, then its echo.
bool exchange(const std::u16string& pipeName) {
  HANDLE pipe = openPipeWaitingWhileBusy(pipeName.c_str(), 0, static_cast<DWORD>(kAnswerTimeout.count()));
  if (pipe == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0, got = 0;
  char16_t answer[kMessageBytes / sizeof(char16_t)] = {};
  const bool answered = WriteFile(pipe, kAreYouMe, kAreYouMeBytes, &written, nullptr) &&
                        ReadFile(pipe, answer, sizeof answer, &got, nullptr) && isAreYouMe(answer, got);
  CloseHandle(pipe);
  return answered;
}

}  // namespace

std::u16string singleInstanceMutexName() {
  WCHAR user[kNameBuffer] = {};
  DWORD size = kNameBuffer;
  if (!GetUserNameW(user, &size)) return kMutexPrefix;
  WCHAR domain[kNameBuffer] = {};
  const DWORD length = ExpandEnvironmentStringsW(u"%USERDOMAIN%", domain, kNameBuffer);
  if (length == 0 || length > kNameBuffer) domain[0] = 0;
  return std::u16string(kMutexPrefix) + u"-" + domain + u"-" + user;
}

bool anotherInstanceRuns(const std::u16string& mutexName) {
  // Held until the process ends: the system releases it then.
  const HANDLE mutex = CreateMutexW(nullptr, TRUE, mutexName.c_str());
  const DWORD error = GetLastError();
  (void)mutex;
  return error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED;
}

std::u16string instancePipeName(const std::u16string& mutexName) {
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  const std::string digits = std::to_string(session);
  return u"\\\\.\\pipe\\" + mutexName + u"-session-" + std::u16string(digits.begin(), digits.end());
}

bool askRunningInstance(const std::u16string& mutexName) {
  // A busy or hung instance must not hold this one: the exchange runs on a
  // thread of its own and is given up after the time-out.
  auto answered = std::make_shared<std::promise<bool>>();
  std::future<bool> result = answered->get_future();
  std::thread([answered, pipeName = instancePipeName(mutexName)] { answered->set_value(exchange(pipeName)); }).detach();
  return result.wait_for(kAnswerTimeout) == std::future_status::ready && result.get();
}

InstanceAnswerer::InstanceAnswerer(const std::u16string& mutexName, std::function<void()> asked)
    : pipeName_(instancePipeName(mutexName)), asked_(std::move(asked)) {
  // The first instance of the pipe exists once the constructor returns.
  HANDLE first = createInstance(pipeName_);
  thread_ = std::thread([this, first] { serve(first); });
}

InstanceAnswerer::~InstanceAnswerer() {
  stopping_ = true;
  // Wakes the thread that waits for its next client; while it serves one,
  // the pipe is busy and the wake is tried again.
  for (int attempt = 0; attempt < 200; ++attempt) {
    HANDLE wake = CreateFileW(pipeName_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (wake != INVALID_HANDLE_VALUE) {
      CloseHandle(wake);
      break;
    }
    if (GetLastError() != ERROR_PIPE_BUSY) break;
    Sleep(5);
  }
  thread_.join();
}

void InstanceAnswerer::serve(HANDLE pipe) {
  while (pipe != INVALID_HANDLE_VALUE) {
    const bool connected = ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
    if (stopping_) break;
    char16_t message[kMessageBytes / sizeof(char16_t)] = {};
    DWORD got = 0;
    if (connected && ReadFile(pipe, message, sizeof message, &got, nullptr) && isAreYouMe(message, got)) {
      // Noted before the answer: an asker that has its answer finds itself
      // heard.
      asked_();
      DWORD written = 0;
      WriteFile(pipe, kAreYouMe, kAreYouMeBytes, &written, nullptr);
      FlushFileBuffers(pipe);
    }
    DisconnectNamedPipe(pipe);
  }
  if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
}

}  // namespace velmora::search
