// A pipe server for tests, standing in for the service or a session's tray
// client: it serves one message per connection on its own
// thread, records every message whole, and answers with what the reply
// function gives (nothing when it gives no bytes).
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

class FakePipeServer {
 public:
  using Reply = std::function<Bytes(const Bytes& request)>;
  FakePipeServer(std::u16string name, Reply reply);
  ~FakePipeServer();
  FakePipeServer(const FakePipeServer&) = delete;
  FakePipeServer& operator=(const FakePipeServer&) = delete;

  // Waits until `count` messages have arrived (at most the hang guard); all
  // of them.
  std::vector<Bytes> waitForMessages(size_t count);
  std::vector<Bytes> messages();

 private:
  void serve(HANDLE firstInstance);

  std::u16string name_;
  Reply reply_;
  bool stopping_ = false;
  std::atomic<bool> ended_{false};  // the server thread serves no more
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Bytes> messages_;
  std::thread thread_;
};

}  // namespace testsupport
