// The running service on the test's machine root with the spooler stand-in
// (its Standard TCP/IP monitor and printer tool) and the test server playing
// the queue's server in the install exchange, for the tests that install,
// update and remove queues.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>
#include <winspool.h>

#include <platform/paths.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/huxservice/printer_objects.h"
#include "client/huxservice/tests/service_test_support.h"
#include "common/config_store.h"
#include "common/opened_printer.h"
#include "common/pipe_codec.h"
#include "common/printer_helpers.h"
#include "common/queue_records.h"
#include "support/platform_process.h"
#include "support/wait.h"
#include "test_server/served_queue.h"
#include "test_server/server_side.h"

namespace installtest {

using namespace servicetest;
using testsupport::eventually;

using peer::installScript;
using peer::kInboxModel;
using peer::ServedQueue;
inline const std::u16string kQueueId = peer::kServedQueueId;

// A service pipe request of a queue type, its fields after the type.
inline std::vector<uint8_t> pipeRequest(uint32_t type, const pipecodec::PipeWriter& fields) {
  pipecodec::PipeWriter w;
  w.u32(type).bytes(fields.data().data(), fields.data().size());
  return w.take();
}

struct PipeAnswer {
  uint8_t result = 0;
  std::u16string text;
};

// The reply to a request that waits for one; none when the service closed
// the pipe unanswered.
inline std::optional<PipeAnswer> ask(const std::vector<uint8_t>& request) {
  const std::vector<uint8_t> bytes = sendRaw(request, true);
  if (bytes.empty()) return std::nullopt;
  pipecodec::PipeReader reader(bytes);
  PipeAnswer answer;
  answer.result = reader.u8();
  answer.text = reader.wide();
  return answer;
}

inline std::vector<uint8_t> installRequest(const std::u16string& queueOrName, bool byUuid = true) {
  pipecodec::PipeWriter fields;
  fields.u8(1).u8(byUuid ? 1 : 0).wide(queueOrName);
  return pipeRequest(0, fields);
}

inline std::vector<uint8_t> deleteRequest(const std::u16string& queueOrName, bool byUuid = true, uint8_t keep = 0) {
  pipecodec::PipeWriter fields;
  fields.u8(1).u8(byUuid ? 1 : 0).wide(queueOrName).wide(u"mallory").wide(u"ELSEWHERE").u8(keep);
  return pipeRequest(2, fields);
}

// The printer's driver and port; empty when it does not open.
struct PrinterFacts {
  std::u16string driver, port;
  DWORD attributes = 0;
};
inline PrinterFacts printerFacts(const std::u16string& printerName) {
  OpenedPrinter printer(printerName);
  const std::vector<BYTE> info = printer ? readPrinterInfo(printer.get(), 2) : std::vector<BYTE>{};
  if (info.empty()) return {};
  const auto* i = reinterpret_cast<const PRINTER_INFO_2W*>(info.data());
  return {i->pDriverName ? i->pDriverName : u"", i->pPortName ? i->pPortName : u"", i->Attributes};
}

class QueueInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.isListening());
    installServiceProgram();
    makeJobFolders();
    setServiceSettings(u"127.0.0.1", server_.port(), peer::listenablePort());
    setServiceProcessSettings();
    setDword(kRoot, u"SpoolerWaitIntervalms", 1);
    setDword(kRoot, u"bidiPort", 1);
    setText(kRoot, u"DriverDirectory", u"C:\\drivers");
    setText(kRoot, u"InstallDir",
            platform::windowsPath(std::filesystem::path(VELMORACONFIG_PATH).parent_path()) + u"\\");
    runServiceProgram("-is");
  }

  void startService() {
    service_.start();
    waitForCommandPipe();
  }
  void stopService() { EXPECT_EQ(service_.stop(), static_cast<DWORD>(SERVICE_STOPPED)); }

  std::optional<uint8_t> reportedStatus(const std::string& installId) {
    return peer::reportedInstallStatus(server_, installId);
  }

  testsupport::ServiceManagerProcess manager_{5000, 10000};
  testsupport::SpoolerProcess spooler_;
  peer::TestServer server_;
  ServiceControl service_;
};

}  // namespace installtest
