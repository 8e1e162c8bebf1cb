// A queue as the test server describes it in the install exchange, for the
// tests that have the service install, update and print to queues.
#pragma once

#include <optional>
#include <string>

#include "common/string_helpers.h"
#include "test_server/server_side.h"

namespace peer {

inline const std::u16string kServedQueueId = u"3c9a7e10-5b2d-4f61-8a0e-1d2c3b4a5f60";
inline const std::u16string kInboxModel = u"Generic PCL Laser";

// What the test server says of a queue: the printer information of the
// exchange's second step and the driver data of its fourth.
struct ServedQueue {
  std::string serverUuid = "main";
  std::u16string printerName = u"Office 1";
  std::u16string location = u"Floor 2";
  std::u16string comment = u"By the stairs";
  std::u16string queueId = kServedQueueId;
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
  std::optional<Bytes> packageFile;
  int16_t configKind = 0;
  uint16_t formatMajor = 2;
  std::optional<Bytes> configBlob;
};

inline InstallScript installScript(const ServedQueue& q, uint8_t answer = 1) {
  InstallScript script;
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

// The status the last install report (command 9) at the server carried for
// the install id; none when no report came.
inline std::optional<uint8_t> reportedInstallStatus(const TestServer& server, const std::string& installId) {
  std::optional<uint8_t> status;
  for (const auto& request : server.requests()) {
    if (request.command != 9 || !request.data()) continue;
    FieldReader reader(*request.data());
    if (reader.str() == installId) status = reader.u8();
  }
  return status;
}

}  // namespace peer
