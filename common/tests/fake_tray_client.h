// A stand-in for a session's tray client in tests: it serves the session's
// tray pipe as the tray client does (one connection at a time, one message
// of at most 1000 bytes each, then disconnect) and keeps what it read.
#pragma once

#include <windows.h>

#include <platform/sessions.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/tray_messages.h"
#include "support/wait.h"

namespace traytest {

// Makes `sessionId` a login session of the user `uid` on the test's machine.
inline void addSession(DWORD sessionId, uint32_t uid) {
  std::ofstream(platform::sessionRecordFolder() / std::to_string(sessionId)) << "uid=" << uid << "\n";
}

inline HANDLE createTrayPipe(DWORD sessionId) {
  const std::u16string name = trayPipeName(sessionId);
  return CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                          1000, 1000, 0, nullptr);
}

// One connection on a server instance: the message read (empty when the
// writer left without writing), and `reply` written back when not empty.
inline TrayMessage serveOneConnection(HANDLE pipe, const std::vector<uint8_t>& reply = {}) {
  if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return {};
  TrayMessage message(1000);
  DWORD got = 0;
  if (!ReadFile(pipe, message.data(), static_cast<DWORD>(message.size()), &got, nullptr)) got = 0;
  message.resize(got);
  if (got && !reply.empty()) {
    DWORD written = 0;
    WriteFile(pipe, reply.data(), static_cast<DWORD>(reply.size()), &written, nullptr);
    FlushFileBuffers(pipe);
  }
  DisconnectNamedPipe(pipe);
  return message;
}

// Serves `connections` connections on a thread of this process.
class FakeTrayClient {
 public:
  FakeTrayClient(DWORD sessionId, int connections, std::vector<uint8_t> reply = {})
      : name_(trayPipeName(sessionId)), pipe_(createTrayPipe(sessionId)) {
    thread_ = std::thread([this, connections, reply] {
      for (int i = 0; i < connections; ++i) {
        TrayMessage message = serveOneConnection(pipe_, reply);
        std::lock_guard lock(mutex_);
        messages_.push_back(std::move(message));
      }
      served_ = true;
    });
  }
  ~FakeTrayClient() {
    if (thread_.joinable()) thread_.join();
    CloseHandle(pipe_);
  }
  FakeTrayClient(const FakeTrayClient&) = delete;
  FakeTrayClient& operator=(const FakeTrayClient&) = delete;

  // Waits until every connection was served. A connection that never comes
  // fails the test rather than hanging it: past the hang guard the client
  // connects to its own pipe, without writing, until its thread ends.
  std::vector<TrayMessage> messages() {
    if (!testsupport::eventually([this] { return served_.load(); })) {
      while (!served_) {
        HANDLE own = CreateFileW(name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (own != INVALID_HANDLE_VALUE) CloseHandle(own);
        testsupport::eventually([this] { return served_.load(); }, std::chrono::milliseconds(20));
      }
    }
    if (thread_.joinable()) thread_.join();
    return messages_;
  }

 private:
  std::u16string name_;
  HANDLE pipe_;
  std::atomic<bool> served_{false};
  std::mutex mutex_;
  std::vector<TrayMessage> messages_;
  std::thread thread_;
};

}  // namespace traytest
