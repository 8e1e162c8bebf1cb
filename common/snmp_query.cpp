/*
 * Performs SNMP GETs of single OIDs and builds printer status reads, counter rounds and the
 * following of a print job on them. An answer travels from the session as an SnmpBinding through
 * Import() to a typed value, which snmpReading() reduces to 32 bits. Failures travel as
 * HuxSnmpException up to the two checkers, which turn them into false or 0, so the job monitor
 * works with flags alone. For usable differences the monitor needs readCountersBefore() first,
 * then waitForJobEnd(), then counterDeltas().
 */
#include "common/snmp_query.h"

#include <windows.h>

#include <cstdio>

#include "common/ip_address.h"
#include "common/snmp_session.h"

namespace {

// The library's name in the texts of its failures, as the service's logs
// have always named it.
constexpr char kLibrarySource[] = "snmp++";

// The library's status becomes the exception's code and its text the first message; the caller's
// context is then put in front, so toString() shows the context before the library's words.
[[noreturn]] void throwLibraryFailure(const SnmpSession::Failure& failure, const char* source, const char* context) {
  HuxSnmpException exception(failure.status, kLibrarySource, failure.text, "");
  exception.addMessage(source, context, "");
  throw exception;
}

// Counts from system start, so setting the machine's clock during a wait neither shortens nor
// stretches it.
int64_t nowMs() { return static_cast<int64_t>(GetTickCount64()); }

}  // namespace

namespace HuxSnmpImporter {

// The unsigned kinds are cast from the signed 64-bit field and keep its low 32 bits: a counter of
// 4294967295 that was decoded into a 32-bit long arrives as -1 and becomes 4294967295 again.
std::unique_ptr<HuxSnmpSyntax> Import(const SnmpBinding& binding) {
  switch (binding.type) {
    case 0x02: return std::make_unique<HuxSnmpSyntaxInteger32>(static_cast<int32_t>(binding.integer));
    case 0x03: return std::make_unique<HuxSnmpSyntaxBits>(binding.bytes);
    case 0x04: return std::make_unique<HuxSnmpSyntaxOctetString>(binding.bytes);
    case 0x05: return std::make_unique<HuxSnmpSyntaxNull>('0');
    case 0x06: return std::make_unique<HuxSnmpSyntaxOid>(binding.oid);
    case 0x40: return std::make_unique<HuxSnmpSyntaxIpAddress>(binding.bytes);
    case 0x41: return std::make_unique<HuxSnmpSyntaxCounter32>(static_cast<uint32_t>(binding.integer));
    case 0x42: return std::make_unique<HuxSnmpSyntaxGauge32>(static_cast<uint32_t>(binding.integer));
    case 0x43: return std::make_unique<HuxSnmpSyntaxTimeTicks>(static_cast<uint32_t>(binding.integer));
    case 0x44: return std::make_unique<HuxSnmpSyntaxOpaque>(binding.bytes);
    case 0x46: return std::make_unique<HuxSnmpSyntaxCounter64>(binding.counter64);
    default:
      throw HuxSnmpException(kSnmpUndefinedSyntax, "HuxSnmpImporter::Import", "Undefined syntax found", "");
  }
}

}  // namespace HuxSnmpImporter

// Until the first get() the current OID is kSysDescrOid, so a bare Query() asks for that.
// Initialize() comes last because it builds the target from the members set above.
HuxSnmpReporterHelper::HuxSnmpReporterHelper(const HuxSnmpSyntaxIpAddress& address,
                                             const HuxSnmpSyntaxOctetString& community, int version,
                                             uint32_t timeoutMs, uint16_t port)
    : timeoutMs_(timeoutMs ? timeoutMs : kSnmpDefaultTimeoutMs),
      address_(address),
      port_(port),
      community_(community),
      v1_(version == 1),
      oid_(std::string(kSysDescrOid)) {
  Initialize();
}

// Defined here because the header only declares SnmpSession, and unique_ptr needs the complete
// type to delete it.
HuxSnmpReporterHelper::~HuxSnmpReporterHelper() = default;

// A repeated call replaces the session. When opening fails, session_ is already empty as the
// exception leaves, and Query() must not follow, since it uses session_ unchecked.
void HuxSnmpReporterHelper::Initialize() {
  SnmpSession::Target target{address_.bytes(), port_, community_.toString(), v1_, timeoutMs_};
  SnmpSession::Failure failure;
  session_ = SnmpSession::open(target, &failure);
  if (!session_) throwLibraryFailure(failure, "HuxSnmpReporterHelper::Initialize()", "Initialization failed");
}

std::unique_ptr<HuxSnmpSyntax> HuxSnmpReporterHelper::get(const HuxSnmpSyntaxOid& oid) {
  oid_ = oid;
  return Query();
}

std::unique_ptr<HuxSnmpSyntax> HuxSnmpReporterHelper::Query() {
  std::optional<SnmpBinding> first;
  SnmpSession::Failure failure;
  if (!session_->get(oid_.subIdentifiers(), &first, &failure))
    throwLibraryFailure(failure, "HuxSnmpReporterHelper::Query()", "Fetching result PDU failed");
  // The request succeeded but carried no binding, so there is no library status to pass on;
  // kSnmpNoBinding stands in for it.
  if (!first) {
    HuxSnmpException exception(kSnmpNoBinding, kLibrarySource, "failed to get vb", "");
    exception.addMessage("HuxSnmpReporterHelper::Query()", "failed to get vb", "");
    throw exception;
  }
  return HuxSnmpImporter::Import(*first);
}

std::unique_ptr<SnmpAgent> makeSnmpAgent(const SnmpAgentSettings& settings) {
  // Both checkers resolve the host the same way, so that a printer set up
  // by name is read by both or by neither.
  const std::string address = velmora::network::IPAddress(settings.host).toString();
  if (address.empty() || address == "0.0.0.0" || address.find(':') != std::string::npos) return nullptr;
  try {
    return std::make_unique<SnmpAgent>(HuxSnmpSyntaxIpAddress(address), HuxSnmpSyntaxOctetString(settings.community),
                                       settings.version, settings.timeoutMs, settings.port);
  } catch (const HuxSnmpException&) {
    return nullptr;
  }
}

// The host is resolved once, here. When that yields no agent, queryStatus() returns false for the
// rest of the object's life.
SnmpPrinterStatusChecker::SnmpPrinterStatusChecker(const SnmpAgentSettings& settings)
    : settings_(settings), agent_(makeSnmpAgent(settings)) {}

// status_ is assigned only after snmpReading() has succeeded, so an answer that is not a number
// counts as a failed read and leaves the old status in place. Check the result before using
// status().
bool SnmpPrinterStatusChecker::queryStatus() {
  ok_ = false;
  if (!agent_) return false;
  try {
    const auto value = agent_->get(HuxSnmpSyntaxOid(std::string(kPrinterStatusOid)));
    status_ = snmpReading(*value);
    ok_ = true;
  } catch (const HuxSnmpException&) {
  }
  return ok_;
}

HuxSnmpCounterChecker::HuxSnmpCounterChecker(const SnmpAgentSettings& settings, std::vector<SnmpCounterValue> counters)
    : agent_(makeSnmpAgent(settings)), counters_(std::move(counters)) {}

int32_t HuxSnmpCounterChecker::CheckOid(const std::string& oid) {
  if (!agent_) {
    ok_ = false;
    return 0;
  }
  // Spares a silent printer's time-outs: with the default 4000 ms and two tries the first failure
  // costs about 8 s, and ten counters would otherwise cost 80 s. ok_ starts false, so
  // readCounters() must open a round before a reading is possible.
  if (!ok_) return 0;
  try {
    const auto value = agent_->get(HuxSnmpSyntaxOid(oid));
    const int32_t reading = snmpReading(*value);
    ok_ = true;
    return reading;
  } catch (const HuxSnmpException& exception) {
    ok_ = false;
    std::printf("EXCEPTION in HuxSnmpCounterChecker::CheckOid %s \n", exception.toString().c_str());
    return 0;
  }
}

// Setting ok_ opens a new round. After a failure the remaining entries are still added, with value
// 0, so indexes keep matching the configured list. An empty list gives true.
bool HuxSnmpCounterChecker::readCounters(std::vector<SnmpCounterValue>& readings) {
  readings.clear();
  ok_ = true;
  for (const auto& counter : counters_) readings.push_back({counter.oid, counter.name, CheckOid(counter.oid)});
  return ok_;
}

SnmpPrintJobMonitor::SnmpPrintJobMonitor(const SnmpAgentSettings& settings, std::vector<SnmpCounterValue> counters,
                                         int64_t maxWaitMs, int64_t pollIntervalMs, ProgressCallback progress,
                                         std::string progressText, Timings timings)
    : status_(settings),
      counters_(settings, counters),
      maxWaitMs_(maxWaitMs),
      pollIntervalMs_(static_cast<uint32_t>(pollIntervalMs)),
      progress_(std::move(progress)),
      progressText_(std::move(progressText)),
      timings_(timings) {}

uint8_t SnmpPrintJobMonitor::isPrinting() {
  if (!status_.queryStatus()) return 255;
  return status_.status() == kPrinterStatusPrinting ? 1 : 0;
}

// A failed start skips the wait for the end, but the counters are read in a statement of their own
// so that neither failure can skip them.
bool SnmpPrintJobMonitor::waitForJobEnd() {
  const bool ended = waitForPrintStart() && waitForPrintEnd();
  const bool read = counters_.readCounters(after_);
  return ended && read;
}

// Unsigned subtraction survives a counter that wraps: before 4294967290 (held as -6) and after 10
// give 16. Failed readings count as 0, so the differences mean something only when both rounds
// returned true.
std::vector<SnmpCounterValue> SnmpPrintJobMonitor::counterDeltas() const {
  std::vector<SnmpCounterValue> deltas;
  for (size_t i = 0; i < after_.size() && i < before_.size(); ++i) {
    const uint32_t difference = static_cast<uint32_t>(after_[i].value) - static_cast<uint32_t>(before_[i].value);
    deltas.push_back({after_[i].oid, "", static_cast<int32_t>(difference)});
  }
  return deltas;
}

int64_t SnmpPrintJobMonitor::millisecondsSinceStart() const { return nowMs() - startMs_; }

bool SnmpPrintJobMonitor::waitForPrintStart() {
  startMs_ = nowMs();
  lastProgressMs_ = startMs_;
  phase_ = 1;
  if (!status_.queryStatus()) return false;
  bool warmedUp = false;
  for (;;) {
    // Tested before the time limit, so a job already printing succeeds even with a maximum wait of
    // 0.
    if (status_.status() == kPrinterStatusPrinting) return true;
    if (status_.status() == kPrinterStatusWarmup && !warmedUp) {
      warmedUp = true;
      // The start time moves on one step per second of warm-up, so 40 steps leave the maximum wait
      // 40 s longer in real time. Time spent in the status reads still counts.
      if (!waitWhileStatus(kPrinterStatusWarmup, 90, true)) return false;
    }
    if (millisecondsSinceStart() > maxWaitMs_) return false;
    reportProgress();
    Sleep(pollIntervalMs_);
    if (!status_.queryStatus()) return false;
  }
}

// Runs as long as the printer reports printing; maxWaitMs_ limits only the start.
bool SnmpPrintJobMonitor::waitForPrintEnd() {
  phase_ = 2;
  bool waitedOther = false, warmedUp = false;
  while (status_.queryStatus()) {
    // Each of the two waits is made once; the status it ends with is then
    // judged like any other.
    if (status_.status() == kPrinterStatusOther && !waitedOther) {
      waitedOther = true;
      if (!waitWhileStatus(kPrinterStatusOther, 30, false)) return false;
    }
    if (status_.status() == kPrinterStatusWarmup && !warmedUp) {
      warmedUp = true;
      if (!waitWhileStatus(kPrinterStatusWarmup, 90, false)) return false;
    }
    // Idle alone is a successful end. A status still at warm-up after its 90 steps, for instance,
    // gives false.
    if (status_.status() != kPrinterStatusPrinting) return status_.status() == kPrinterStatusIdle;
    reportProgress();
    Sleep(pollIntervalMs_);
  }
  return false;
}

// True means either that the status changed or that the steps ran out, so callers must look at
// status() again.
bool SnmpPrintJobMonitor::waitWhileStatus(int32_t status, int steps, bool moveStart) {
  if (status_.status() != status) return true;
  for (int step = 0; step < steps; ++step) {
    Sleep(timings_.stateWaitStepMs);
    if (moveStart) startMs_ += timings_.stateWaitStepMs;
    if (!status_.queryStatus()) return false;
    if (status_.status() != status) return true;
    reportProgress();
  }
  return true;
}

// waitForPrintStart() sets the reference time and the second phase keeps it, so the spacing holds
// across both phases. The time is stored before the callback runs, so a slow callback counts
// towards the next interval.
void SnmpPrintJobMonitor::reportProgress() {
  const int64_t now = nowMs();
  if (!progress_ || now - lastProgressMs_ <= static_cast<int64_t>(timings_.progressIntervalMs)) return;
  lastProgressMs_ = now;
  progress_(progressText_, phase_);
}
