// SNMP reads of printers: one GET for one OID to one agent, turned into an
// HuxSnmpSyntax value; a reader of the printer's status, a reader of a list
// of counters; and SnmpPrintJobMonitor, which follows one job at the
// printer (counters before, wait for printing to start, wait for it to end,
// counters after, the differences).
//
// The SNMP library stays behind this header: nothing here or above names
// it. Every request is tried once plus kSnmpRetries times, each try waiting
// up to its time-out, so a silent agent costs at most
// (1 + kSnmpRetries) x time-out per GET.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/snmp_values.h"

inline constexpr uint16_t kSnmpAgentPort = 161;
inline constexpr int kSnmpRetries = 1;
inline constexpr uint32_t kSnmpDefaultTimeoutMs = 4000;

inline constexpr char kSysDescrOid[] = "1.3.6.1.2.1.1.1.0";
inline constexpr char kPrinterStatusOid[] = "1.3.6.1.2.1.25.3.5.1.1.1";  // hrPrinterStatus.1

// hrPrinterStatus (RFC 2790).
enum SnmpPrinterStatus : int32_t {
  kPrinterStatusOther = 1,
  kPrinterStatusIdle = 3,
  kPrinterStatusPrinting = 4,
  kPrinterStatusWarmup = 5,
};

struct SnmpAgentSettings {
  std::string host;  // a dotted IPv4 address or a host name
  std::string community;
  int version = 2;  // 1: SNMPv1; anything else: SNMPv2c
  uint16_t port = kSnmpAgentPort;
  uint32_t timeoutMs = kSnmpDefaultTimeoutMs;
};

struct SnmpCounterValue {
  std::string oid;   // dotted
  std::string name;  // empty unless the caller sets it
  int32_t value = 0;
};

// One variable binding of an answer, as the library decoded it: the ASN.1
// tag of its value and the value in the form that tag carries.
struct SnmpBinding {
  uint8_t type = 0x05;  // NULL
  int64_t integer = 0;  // INTEGER and the unsigned 32-bit kinds
  uint64_t counter64 = 0;
  std::vector<uint8_t> bytes;      // OCTET STRING, BITS, Opaque, IpAddress
  std::vector<uint32_t> oid;       // OBJECT IDENTIFIER
};

namespace HuxSnmpImporter {
// The value of the binding; throws HuxSnmpException 1000 for a kind that is
// no value (noSuchObject, noSuchInstance, endOfMibView) or unknown.
std::unique_ptr<HuxSnmpSyntax> Import(const SnmpBinding& binding);
}  // namespace HuxSnmpImporter

class SnmpSession;

// One session of the library towards one agent.
class HuxSnmpReporterHelper {
 public:
  // A time-out of 0 means 4000 ms. Throws HuxSnmpException when the
  // session cannot be made.
  HuxSnmpReporterHelper(const HuxSnmpSyntaxIpAddress& address, const HuxSnmpSyntaxOctetString& community, int version,
                        uint32_t timeoutMs, uint16_t port = kSnmpAgentPort);
  ~HuxSnmpReporterHelper();
  HuxSnmpReporterHelper(const HuxSnmpReporterHelper&) = delete;
  HuxSnmpReporterHelper& operator=(const HuxSnmpReporterHelper&) = delete;

  void Initialize();
  // Sets the current OID, then Query().
  std::unique_ptr<HuxSnmpSyntax> get(const HuxSnmpSyntaxOid& oid);
  // The agent's value for the current OID; throws HuxSnmpException with the
  // library's status when the request fails, -1 when the answer holds no
  // binding.
  std::unique_ptr<HuxSnmpSyntax> Query();

  // The time-out of each try, in hundredths of a second.
  uint32_t requestTimeoutCentiseconds() const { return timeoutMs_ / 10; }
  const HuxSnmpSyntaxOid& currentOid() const { return oid_; }

 private:
  std::unique_ptr<SnmpSession> session_;
  uint32_t timeoutMs_;
  HuxSnmpSyntaxIpAddress address_;
  uint16_t port_;
  HuxSnmpSyntaxOctetString community_;
  bool v1_;
  HuxSnmpSyntaxOid oid_;
};

class SnmpAgent {
 public:
  SnmpAgent(const HuxSnmpSyntaxIpAddress& address, const HuxSnmpSyntaxOctetString& community, int version,
            uint32_t timeoutMs, uint16_t port = kSnmpAgentPort)
      : helper_(address, community, version, timeoutMs, port) {}
  std::unique_ptr<HuxSnmpSyntax> get(const HuxSnmpSyntaxOid& oid) { return helper_.get(oid); }

 private:
  HuxSnmpReporterHelper helper_;
};

// The agent of the settings, its host resolved to an IPv4 address (numeric
// text, else a name lookup); none when the host does not resolve or the
// session cannot be made.
std::unique_ptr<SnmpAgent> makeSnmpAgent(const SnmpAgentSettings& settings);

class SnmpPrinterStatusChecker {
 public:
  explicit SnmpPrinterStatusChecker(const SnmpAgentSettings& settings);
  // True when hrPrinterStatus.1 was read; the status is kept. A failed read
  // keeps the previous status.
  bool queryStatus();
  int32_t status() const { return status_; }
  bool ok() const { return ok_; }
  bool hasAgent() const { return agent_ != nullptr; }

 private:
  SnmpAgentSettings settings_;
  std::unique_ptr<SnmpAgent> agent_;
  int32_t status_ = 0;
  bool ok_ = false;
};

class HuxSnmpCounterChecker {
 public:
  HuxSnmpCounterChecker(const SnmpAgentSettings& settings, std::vector<SnmpCounterValue> counters);
  // The counter's value, or 0 when it could not be read; after the first
  // failure of a round the agent is not asked again in that round.
  int32_t CheckOid(const std::string& oid);
  // One reading per configured counter, in order; true when every one was
  // read.
  bool readCounters(std::vector<SnmpCounterValue>& readings);

 private:
  std::unique_ptr<SnmpAgent> agent_;
  std::vector<SnmpCounterValue> counters_;
  bool ok_ = false;
};

// The fixed steps of the job monitor's waits; tests shorten them.
struct SnmpWaitTimings {
  uint32_t stateWaitStepMs = 1000;  // one step of the warm-up and "other" waits
  uint32_t progressIntervalMs = 60000;  // the least time between two progress reports
};

class SnmpPrintJobMonitor {
 public:
  // Called at most once a minute while the monitor waits: the callback
  // text and the phase (1 waiting for printing to start, 2 for its end).
  using ProgressCallback = std::function<void(const std::string& text, uint8_t phase)>;
  using Timings = SnmpWaitTimings;

  SnmpPrintJobMonitor(const SnmpAgentSettings& settings, std::vector<SnmpCounterValue> counters, int64_t maxWaitMs,
                      int64_t pollIntervalMs, ProgressCallback progress, std::string progressText,
                      Timings timings = {});

  bool queryStatusOk() { return status_.queryStatus(); }
  // 1 printing, 0 another status, 255 when the status could not be read.
  uint8_t isPrinting();
  bool readCountersBefore() { return counters_.readCounters(before_); }
  bool readExtraCounters() { return counters_.readCounters(extra_); }
  // Waits for printing to start and to end, then reads the counters after;
  // true when all three succeed. The after readings are taken in every case.
  bool waitForJobEnd();
  // After minus before, index by index, in 32-bit arithmetic; names empty.
  std::vector<SnmpCounterValue> counterDeltas() const;

  std::vector<SnmpCounterValue> countersBefore() const { return before_; }
  std::vector<SnmpCounterValue> countersAfter() const { return after_; }
  std::vector<SnmpCounterValue> extraCounters() const { return extra_; }

 private:
  bool waitForPrintStart();
  bool waitForPrintEnd();
  // Waits up to `steps` steps while the status stays `status`; false when
  // a status read fails. With moveStart each step moves the start time on,
  // so the wait does not count against the maximum wait for the start.
  bool waitWhileStatus(int32_t status, int steps, bool moveStart);
  void reportProgress();
  int64_t millisecondsSinceStart() const;

  SnmpPrinterStatusChecker status_;
  HuxSnmpCounterChecker counters_;
  std::vector<SnmpCounterValue> before_, after_, extra_;
  int64_t maxWaitMs_;
  uint32_t pollIntervalMs_;
  ProgressCallback progress_;
  std::string progressText_;
  Timings timings_;
  int64_t startMs_ = 0;       // monotonic milliseconds
  int64_t lastProgressMs_ = 0;  // monotonic milliseconds
  uint8_t phase_ = 1;
};
