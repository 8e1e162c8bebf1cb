// Shared set-up of the transport tests: short waits, a connected pair of a
// transport and a raw peer on loopback, and a log recorder.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <windows.h>

#include "common/trans/records.h"
#include "common/trans/trans.h"
#include "test_server/connection.h"
#include "test_server/test_server.h"

namespace transtest {

// The workstation the request tests describe to the server.
inline trans::ClientDescription sampleClient() {
  return {.computerName = u"PC-7",
          .osMajor = 10,
          .osMinor = 0,
          .servicePackMajor = 1,
          .servicePackMinor = 0,
          .processorArchitecture = 9,
          .productType = 1,
          .localeName = u"de-DE",
          .clientMode = 4,
          .userName = u"anna",
          .userDomain = u"OFFICE"};
}

// A file's content, read through the Windows calls; empty when it cannot be
// opened (at most 1 MiB).
inline peer::Bytes readWholeFile(const std::u16string& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  peer::Bytes content(1 << 20);
  DWORD got = 0;
  ReadFile(h, content.data(), static_cast<DWORD>(content.size()), &got, nullptr);
  CloseHandle(h);
  content.resize(got);
  return content;
}

// The protocol's waits, shortened so that time-outs take milliseconds.
inline trans::Timeouts shortTimeouts() {
  using std::chrono::milliseconds;
  trans::Timeouts t;
  t.connectDefault = milliseconds(200);
  t.batchField = milliseconds(150);
  t.receive = milliseconds(5000);
  t.closeRetry = milliseconds(5);
  t.acceptRetry = milliseconds(5);
  t.listenRetry = milliseconds(20);
  return t;
}

struct LogLine {
  std::string text;
  int code;
  trans::LogLevel level;
};

class LogRecorder {
 public:
  trans::LogCallback callback() {
    return [this](const std::string& text, int code, trans::LogLevel level) {
      std::lock_guard lock(mutex_);
      lines_.push_back({text, code, level});
    };
  }
  std::vector<LogLine> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool has(const std::string& text) const {
    for (const auto& l : lines())
      if (l.text == text) return true;
    return false;
  }
  const LogLine* find(const std::string& text) const {
    std::lock_guard lock(mutex_);
    for (const auto& l : lines_)
      if (l.text == text) return &l;
    return nullptr;
  }
  std::string all() const {
    std::string out;
    for (const auto& l : lines()) out += "[" + l.text + " | " + std::to_string(l.code) + "]\n";
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
};

class ShortWaits : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = trans::defaultTimeouts();
    trans::setDefaultTimeouts(shortTimeouts());
  }
  void TearDown() override { trans::setDefaultTimeouts(saved_); }

 private:
  trans::Timeouts saved_;
};

// A request as the test server recorded it: its command, version and data
// fields exactly.
inline void expectData(const peer::Request& r, uint16_t command, uint16_t version, const peer::Fields& fields) {
  EXPECT_TRUE(r.valid);
  EXPECT_EQ(r.command, command);
  EXPECT_EQ(r.version, version);
  ASSERT_NE(r.data(), nullptr);
  EXPECT_EQ(r.data()->payload, fields.payload());
}

// A transport connected to a raw peer.
class ConnectedPair : public ShortWaits {
 protected:
  void SetUp() override {
    ShortWaits::SetUp();
    client = std::make_unique<trans::CTrans>("127.0.0.1", listener.port());
    ASSERT_TRUE(client->openConnection(1, log.callback())) << log.all();
    peer = listener.accept();
    ASSERT_TRUE(peer.isOpen());
  }

  peer::Listener listener;
  std::unique_ptr<trans::CTrans> client;
  peer::Connection peer;
  LogRecorder log;
};

}  // namespace transtest
