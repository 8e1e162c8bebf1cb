/*
 * Reports a failed document to the event log. The job's fields and the error are turned into text,
 * then passed as insertion strings whose order the event's message depends on. The log is opened
 * and closed for each report.
 */
#include "spooler_events.h"

#include <winbase.h>
#include <winbase_eventlog.h>

#include <vector>

namespace platform::spooler {
namespace {

std::u16string decimal(DWORD value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

std::u16string systemMessage(DWORD error) {
  // No arguments are supplied, so inserts such as %1 are left as they are. An unknown code gives
  // length 0 and thus an empty message.
  WCHAR text[512] = {};
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                      text, 512, nullptr);
  std::u16string message(text, length);
  while (!message.empty() && (message.back() == u'\n' || message.back() == u'\r')) message.pop_back();
  return message;
}

}  // namespace

void reportFailedPortWrite(const Job& job, DWORD error) {
  HANDLE source = RegisterEventSourceW(nullptr, kSpoolerEventSource);
  // Without an event source the report is dropped silently.
  if (!source) return;
  const std::u16string fields[] = {decimal(job.record.id), job.record.document,  job.record.userName,
                                   job.record.printerName, job.port,             decimal(error),
                                   systemMessage(error)};
  // These pointers refer into fields, which must live until ReportEventW returns.
  std::vector<LPCWSTR> strings;
  for (const auto& field : fields) strings.push_back(field.c_str());
  ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, kEventDocumentFailed, nullptr, static_cast<WORD>(strings.size()), 0,
               strings.data(), nullptr);
  DeregisterEventSource(source);
}

}  // namespace platform::spooler
