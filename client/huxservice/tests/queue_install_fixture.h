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
#include "test_server/server_side.h"

namespace installtest {

using namespace servicetest;
using testsupport::eventually;

inline const std::u16string kQueueId = u"3c9a7e10-5b2d-4f61-8a0e-1d2c3b4a5f60";
inline const std::u16string kInboxModel = u"Generic PCL Laser";

// What the test server says of a queue: the printer information of the
// exchange's second step and the driver data of its fourth.
struct ServedQueue {
  std::string serverUuid = "main";
  std::u16string printerName = u"Office 1";
  std::u16string location = u"Floor 2";
  std::u16string comment = u"By the stairs";
  std::u16string queueId = kQueueId;
  std::u16string model = kInboxModel;
  std::string installId = "install-1";
  std::string address = "127.0.0.1";
  std::string lprQueueName = "q1";
  int32_t port = 515;
  uint8_t followPrint = 0;
  std::string configUuid = "config-1";
  std::string packageFileName;
  uint16_t installMethod = 1;
  std::u16string packageId;
  std::optional<peer::Bytes> packageFile;
  int16_t configKind = 0;
  uint16_t formatMajor = 2;
  std::optional<peer::Bytes> configBlob;
};

inline peer::InstallScript installScript(const ServedQueue& q, uint8_t answer = 1) {
  peer::InstallScript script;
  script.answer = answer;
  script.printerInfo.str(q.serverUuid).wstr(q.printerName).wstr(q.location).wstr(q.comment).str(wideToUtf8(q.queueId));
  script.printerInfo.wstr(q.model).str(q.installId).str(q.address).str(q.lprQueueName).i32(q.port).u8(q.followPrint);
  script.printerInfo.wstr(u"public").i32(1);
  const int32_t blobLength = q.configBlob ? static_cast<int32_t>(q.configBlob->size()) : 0;
  script.driverFiles.str(q.configUuid).str(q.packageFileName).u16(0).u16(q.installMethod).i32(blobLength);
  script.driverFiles.wstr(q.packageId).u8(q.packageFile ? 1 : 0);
  script.driverFiles.u16(static_cast<uint16_t>(q.configKind)).u16(0).u16(q.formatMajor).u16(0);
  if (q.packageFile) script.file = {{utf8ToWide(q.packageFileName), *q.packageFile}};
  script.block = q.configBlob;
  return script;
}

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

  // The status the last command 9 at the test server carried, for the
  // install report id; none when no command 9 came.
  std::optional<uint8_t> reportedStatus(const std::string& installId) {
    std::optional<uint8_t> status;
    for (const auto& request : server_.requests()) {
      if (request.command != 9 || !request.data()) continue;
      peer::FieldReader reader(*request.data());
      if (reader.str() == installId) status = reader.u8();
    }
    return status;
  }

  testsupport::ServiceManagerProcess manager_{5000, 10000};
  testsupport::SpoolerProcess spooler_;
  peer::TestServer server_;
  ServiceControl service_;
};

}  // namespace installtest
