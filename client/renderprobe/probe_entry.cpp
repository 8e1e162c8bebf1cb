#include "client/renderprobe/probe_entry.h"

#include <memory>
#include <optional>
#include <string>

#include "client/renderprobe/conversion_job.h"
#include "client/renderprobe/result_codes.h"
#include "common/probe_record.h"
#include "common/scoped_handle.h"
#include "common/string_helpers.h"

namespace renderprobe {
namespace {

// The narrow form of an argument; nothing when it does not fit the probe's
// path buffers (a path cut short would name another file).
std::optional<std::string> narrowArgument(LPCWSTR argument) {
  try {
    std::string narrow = wideToUtf8(argument);
    if (fitsPathBuffer(narrow)) return narrow;
  } catch (const std::range_error&) {
    // Not text: no path.
  }
  return std::nullopt;
}

probe::ProbeResult convert(const std::optional<std::string>& postScriptPath) {
  probe::ProbeResult record;
  if (!postScriptPath) {
    record.result = kResultNoInput;
    return record;
  }
  std::unique_ptr<ConversionJob> job;
  try {
    job = std::make_unique<ConversionJob>();
    record.result = job->Run(*postScriptPath);
  } catch (...) {
    record.result = kResultException;
  }
  if (job) {
    record.pages = job->GetPageCount();
    record.greyPages = job->GetGreyPages();
    job->ReleaseGenerator();
  }
  return record;
}

// Identification only: the service learns who wrote the record and cannot
// act as the probe.
bool sendRecord(LPCWSTR pipeName, const probe::ProbeResult& result) {
  ScopedHandle pipe(CreateFileW(pipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
  if (!pipe.valid()) return false;
  const auto record = probe::encodeRecord(result);
  DWORD written = 0;
  return WriteFile(pipe.get(), record.data(), static_cast<DWORD>(record.size()), &written, nullptr) &&
         written == record.size();
}

}  // namespace

int renderProbeMain(int argc, LPWSTR* argv) {
  if (argc != 3) return 0;
  const bool pipeNameFits = narrowArgument(argv[1]).has_value();
  const auto postScriptPath = pipeNameFits ? narrowArgument(argv[2]) : std::nullopt;
  const probe::ProbeResult result = convert(postScriptPath);
  return sendRecord(argv[1], result) ? 1 : 0;
}

}  // namespace renderprobe
