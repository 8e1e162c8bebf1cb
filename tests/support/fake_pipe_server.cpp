#include "support/fake_pipe_server.h"

#include <chrono>

#include "support/wait.h"

namespace testsupport {

namespace {
HANDLE createInstance(const std::u16string& name);
}  // namespace

FakePipeServer::FakePipeServer(std::u16string name, Reply reply) : name_(std::move(name)), reply_(std::move(reply)) {
  // The first instance exists once the constructor returns.
  HANDLE first = createInstance(name_);
  thread_ = std::thread([this, first] { serve(first); });
}

FakePipeServer::~FakePipeServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Wake a server that waits for its next client. Its next instance listens
  // only once the server thread gets round to it, which a loaded machine
  // may delay for a while.
  eventually([this] {
    if (ended_) return true;
    HANDLE client = CreateFileW(name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (client == INVALID_HANDLE_VALUE) return false;
    CloseHandle(client);
    return true;
  });
  thread_.join();
}

namespace {

HANDLE createInstance(const std::u16string& name) {
  return CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                          PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
}

Bytes readMessage(HANDLE pipe) {
  Bytes message;
  uint8_t buffer[1000];  // smaller than a hand-over: it takes several reads
  for (;;) {
    DWORD got = 0;
    const BOOL ok = ReadFile(pipe, buffer, sizeof buffer, &got, nullptr);
    message.insert(message.end(), buffer, buffer + got);
    if (ok || GetLastError() != ERROR_MORE_DATA) return message;
  }
}

}  // namespace

void FakePipeServer::serve(HANDLE pipe) {
  while (pipe != INVALID_HANDLE_VALUE) {
    const bool connected = ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
    }
    // The next client finds an instance while this one is served.
    HANDLE next = createInstance(name_);
    Bytes message = connected ? readMessage(pipe) : Bytes{};
    if (!message.empty()) {
      const Bytes reply = reply_ ? reply_(message) : Bytes{};
      {
        // Recorded before the answer, so that a client that has its answer
        // finds its message here.
        std::lock_guard lock(mutex_);
        messages_.push_back(std::move(message));
        arrived_.notify_all();
      }
      if (!reply.empty()) {
        DWORD written = 0;
        WriteFile(pipe, reply.data(), static_cast<DWORD>(reply.size()), &written, nullptr);
        FlushFileBuffers(pipe);
      }
    }
    DisconnectNamedPipe(pipe);
    // A server that may make no further instance serves this one again.
    if (next == INVALID_HANDLE_VALUE) continue;
    CloseHandle(pipe);
    pipe = next;
  }
  if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
  ended_ = true;
}

std::vector<Bytes> FakePipeServer::waitForMessages(size_t count) {
  std::unique_lock lock(mutex_);
  arrived_.wait_for(lock, kHangGuard, [&] { return messages_.size() >= count; });
  return messages_;
}

std::vector<Bytes> FakePipeServer::messages() {
  std::lock_guard lock(mutex_);
  return messages_;
}

}  // namespace testsupport
