// The running service on the test's machine root, with one configured
// server ("main", 127.0.0.1 unless a test says otherwise), its client port
// and its spool folder, for the tests that send it server commands from the
// test server's side over loopback.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <platform/eventlog_reader.h>
#include <platform/service_protocol.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "client/huxservice/job_store.h"
#include "common/product.h"
#include "common/registry_helpers.h"
#include "common/string_helpers.h"
#include "support/platform_process.h"
#include "test_server/server_side.h"
#include "client/huxservice/tests/service_test_support.h"
#include "support/wait.h"

namespace cmdtest {

namespace fs = std::filesystem;
using namespace servicetest;

inline const std::u16string kServerKey = kRoot + u"\\Servers\\main";

inline bool reached(const std::vector<SERVICE_STATUS>& history, DWORD state) {
  for (const auto& s : history)
    if (s.dwCurrentState == state) return true;
  return false;
}

inline peer::Fields deleteJob(const std::string& jobId) {
  peer::Fields fields;
  fields.str(jobId).u8(0);  // no follow-print record
  return fields;
}

// The first data message of the answer; none when the service closed the
// connection unanswered.
inline std::optional<peer::Bytes> answerTo(uint16_t port, uint16_t command, const peer::Fields& fields) {
  peer::Connection c = peer::sendCommand(port, command, 1, fields);
  EXPECT_TRUE(c.isOpen());
  auto batch = c.readBatch();
  if (!batch || batch->empty()) return std::nullopt;
  return batch->front().payload;
}

class ServerCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    installServiceProgram();
    makeJobFolders();
    setServiceSettings(u"127.0.0.1", peer::closedPort(), port_);
    setDword(kRoot, u"AcceptServerCommandsFromAnyAddress", 0);
    setServiceProcessSettings();
    // No spooler runs here: a queue request's installation gives up at once.
    setDword(kRoot, u"SpoolerWaitIntervalms", 1);
    runServiceProgram("-is");
  }

  // Starts the service and waits until its client port takes connections.
  void startService() {
    service_.start();
    ASSERT_TRUE(testsupport::eventually([this] { return peer::Connection::connectTo(port_).isOpen(); }));
  }

  void stopService() { EXPECT_EQ(service_.stop(), static_cast<DWORD>(SERVICE_STOPPED)); }

  void openService() { service_.open(); }

  // The status history once it has grown past `after` entries and ends in
  // the state; as it stands when the hang guard passed first.
  std::vector<SERVICE_STATUS> waitForState(size_t after, DWORD state) {
    std::vector<SERVICE_STATUS> history;
    testsupport::eventually([&] {
      history = platform::services::statusHistory(product::kServiceName);
      return history.size() > after && history.back().dwCurrentState == state;
    });
    return history;
  }

  // The job of the store (read while the service is stopped); null when
  // the store does not hold it.
  static std::shared_ptr<client::CPrintJob> storedJob(const std::string& jobId) {
    for (const auto& job : storedJobs())
      if (job->serverJobUuid() == jobId) return job;
    return nullptr;
  }
  static bool storeHolds(const std::string& jobId) { return storedJob(jobId) != nullptr; }

  testsupport::ServiceManagerProcess manager_{5000, 10000};
  uint16_t port_ = peer::listenablePort();
  ServiceControl service_;
};

}  // namespace cmdtest
