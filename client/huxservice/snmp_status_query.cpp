#include "client/huxservice/snmp_status_query.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "common/snmp_query.h"

namespace client {
namespace {

// The final answer's result byte.
constexpr uint8_t kEndNotSeen = 0, kEndSeen = 1, kStatusUnreadable = 255;
// The monitor's answers of isPrinting.
constexpr uint8_t kNotPrinting = 0, kPrinting = 1;
constexpr int kBusyReasks = 10;

// The fixed waits of a query, each shortenable on a test machine; the
// agent's port is the standard one unless a test machine names its own.
struct QueryTimings {
  uint16_t agentPort = static_cast<uint16_t>(machineDword(u"SnmpAgentPort", kSnmpAgentPort));
  uint32_t timeoutMs = machineDword(u"SnmpTimeoutms", kSnmpDefaultTimeoutMs);
  DWORD pauseMs = machineDword(u"SnmpWaitStepms", 1000);  // the one-second pauses and wait steps
  uint32_t progressIntervalMs = machineDword(u"SnmpProgressIntervalms", 60000);
};

// Command 11 to the default server: the request id and the phase negated
// (65535 while waiting for printing to start, 65534 for its end).
void reportProgress(const std::string& serverAddress, uint16_t serverPort, const std::string& requestId,
                    uint8_t phase) {
  trans::CHUXCommClass progress(serverAddress, serverPort);
  progress.sendJobProgress(requestId, 0, static_cast<uint16_t>(-static_cast<int>(phase)));
}

std::unique_ptr<SnmpPrintJobMonitor> makeMonitor(CHUXService& service, const trans::SnmpRequest& request,
                                                 const std::vector<trans::SnmpCounter>& counters,
                                                 const QueryTimings& timings) {
  const SnmpAgentSettings agent{request.printerAddress, request.community, request.snmpVersion, timings.agentPort,
                                timings.timeoutMs};
  std::vector<SnmpCounterValue> monitored;
  for (const auto& counter : counters) monitored.push_back({counter.oid, "", 0});
  // A negative poll interval would wrap to a sleep of weeks.
  const int64_t pollMs = std::max<int64_t>(request.secondTime, 0);
  const std::string serverAddress = service.settings().serverAddress;
  const uint16_t serverPort = service.settings().serverPort;
  auto progress = [serverAddress, serverPort](const std::string& requestId, uint8_t phase) {
    reportProgress(serverAddress, serverPort, requestId, phase);
  };
  return std::make_unique<SnmpPrintJobMonitor>(agent, std::move(monitored), request.firstTime, pollMs, progress,
                                               request.requestId,
                                               SnmpWaitTimings{timings.pauseMs, timings.progressIntervalMs});
}

void copyReadings(const std::vector<SnmpCounterValue>& readings, std::vector<trans::SnmpValue>& values) {
  for (size_t i = 0; i < values.size() && i < readings.size(); ++i)
    values[i].reading = static_cast<uint32_t>(readings[i].value);
}

// A single reading: answered on the command's connection when it
// succeeds; a failed one has no answer.
void answerSingleReading(SnmpPrintJobMonitor& monitor, trans::CHUXCommClass& command, const std::string& requestId,
                         std::vector<trans::SnmpValue>& values) {
  if (!monitor.readExtraCounters()) return;
  copyReadings(monitor.extraCounters(), values);
  command.buildSnmpResult(requestId, 0, values);
}

// isPrinting, asked again while the printer is busy, a pause after each
// answer that is not "not printing".
uint8_t statusBeforeTheJob(SnmpPrintJobMonitor& monitor, DWORD pauseMs) {
  uint8_t status = monitor.isPrinting();
  if (status != kPrinting) return status;
  for (int i = 0; i < kBusyReasks && status != kNotPrinting; ++i) {
    Sleep(pauseMs);
    status = monitor.isPrinting();
  }
  return status;
}

// Counting around one job: the before readings (command 40) once the
// printer is idle, the wait for the job, and always a final command 41.
void countAroundTheJob(SnmpPrintJobMonitor& monitor, trans::CHUXCommClass& command, const std::string& requestId,
                       std::vector<trans::SnmpValue>& values, DWORD pauseMs) {
  std::vector<trans::SnmpValue> after = values;
  const uint8_t status = statusBeforeTheJob(monitor, pauseMs);
  uint8_t result = kEndNotSeen;
  bool complete = false;
  try {
    if (status == kNotPrinting && monitor.queryStatusOk() && monitor.readCountersBefore()) {
      copyReadings(monitor.countersBefore(), values);
      command.sendSnmpGetResult(requestId, 1, &values);
      if (monitor.waitForJobEnd()) {
        result = kEndSeen;
        Sleep(pauseMs);
      }
    }
    const auto afterReadings = monitor.countersAfter();
    const auto deltas = monitor.counterDeltas();
    complete = afterReadings.size() == values.size() && deltas.size() == values.size();
    if (complete) {
      copyReadings(deltas, values);
      copyReadings(afterReadings, after);
    }
  } catch (...) {
    complete = false;
  }
  if (!complete) command.sendSnmpGetResult(requestId, 0, nullptr);
  if (status == kStatusUnreadable) result = kStatusUnreadable;
  command.sendSnmpWalkResult(requestId, after, values, result);
}

}  // namespace

void answerPrinterStatusQuery(CHUXService& service, trans::CHUXCommClass& command) {
  trans::SnmpRequest request;
  std::vector<trans::SnmpCounter> counters;
  if (command.getSnmpRequest(request, &counters) != trans::kDone || request.printerAddress.empty()) {
    command.sendSnmpGetResult(request.requestId, 0, nullptr);
    return;
  }
  const QueryTimings timings;
  std::vector<trans::SnmpValue> values;
  for (const auto& counter : counters) values.push_back({counter.oid, counter.kind, 0, ""});
  auto monitor = makeMonitor(service, request, counters, timings);
  if (request.mode != 0)
    answerSingleReading(*monitor, command, request.requestId, values);
  else
    countAroundTheJob(*monitor, command, request.requestId, values, timings.pauseMs);
}

}  // namespace client
