// The optional log function that callers hand to transport operations and
// requests, and the waits those operations use.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace trans {

// The transport's own level scale; callers map it to their log's scale.
enum class LogLevel { Information = 1, Warning = 2, Error = 3 };

// (text, error code: the socket or system error where one applies, else 0,
// level).
using LogCallback = std::function<void(const std::string& text, int errorCode, LogLevel level)>;

inline void logTo(const LogCallback& log, const std::string& text, int errorCode, LogLevel level) {
  if (log) log(text, errorCode, level);
}

// Every wait of the protocol. The defaults are the protocol's; tests shorten
// them. A transport takes the process-wide values when it is made.
struct Timeouts {
  std::chrono::milliseconds connectDefault{8000};   // openConnection with 0 seconds
  std::chrono::milliseconds batchField{15000};      // count, length and checksum of a batch
  std::chrono::milliseconds receive{500000};        // batch data, answers and chunks of transfers
  std::chrono::milliseconds slowStep{2000};         // batch steps at least this slow are logged
  std::chrono::milliseconds closeRetry{50};         // pause between failed shutdowns on close
  std::chrono::milliseconds acceptRetry{50};        // pause after a failed accept
  std::chrono::milliseconds listenRetry{500};       // the listener's pause between attempts
  std::chrono::milliseconds reportRetry{500};       // first pause between hand-over reports; doubles
  std::chrono::milliseconds reportRetryCap{60000};  // the longest pause between hand-over reports
};

Timeouts defaultTimeouts();
void setDefaultTimeouts(const Timeouts& timeouts);

}  // namespace trans
