// The text channel of every deliverable: reports to the Windows event log,
// and the small file-logging core beside it.
#pragma once

#include <windows.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

// The sink's own level scale. The service's writer and the transport's log
// callback count the other way (1 information, 2 warning, 3 error) and have
// their own type, so that one cannot be passed for the other by accident.
enum class EventSinkLevel : int {
  Information = 0,  // and every value other than 1 and 2
  Warning = 1,
  Error = 2,
};

// A sink: level, event source, source file (without its folder), qualified
// function name, line, message. Narrow texts are UTF-8.
using EventLogSink = void (*)(EventSinkLevel level, const std::string& source, const std::string& file,
                              const std::string& function, int line, const std::string& message);

// Writes one event under `source` on the local computer with the text
// "File:\t\t<file>\nFunction:\t<function>\nLine:\t\t<line>\n\n<message>".
// Level 1 is a warning (category 2), 2 an error (category 3), anything else
// information (category 1).
void reportToEventLog(EventSinkLevel level, const std::string& source, const std::string& file,
                      const std::string& function, int line, const std::string& message);

// Registers the source, reports one event with the calling thread's user and
// deregisters; false, with the reason on the standard error stream, when the
// event was not written. An empty server name is the local computer.
bool reportEvent(const std::string& server, const std::string& source, WORD type, WORD category,
                 const std::string& text);

// The binary SID of the calling thread's user (its own token when it
// impersonates, else the process's); empty when it cannot be read or the
// account is unknown.
std::vector<BYTE> getCurrentUserSid();

namespace velmora::logging {

enum LogFlags : unsigned {
  LogAbort = 0x01,          // after the line: "Aborting..." and exit code 3 at once
  LogPipeSeparator = 0x02,  // "|" between the parts, else "\r\n\t"
  LogTimestamp = 0x04,
  LogStackTrace = 0x08,     // after the context: a line break and the calling thread's stack trace
  LogNoMessage = 0x10,
  LogLocation = 0x20,  // "|" file "|" line "|" function after the source
  LogNoContext = 0x40,
  LogThreadId = 0x80,
};

class LoggerI {
 public:
  virtual ~LoggerI() = default;
  virtual void log(const std::string& source, int level, unsigned flags, const std::string& file, int line,
                   const std::string& function, const std::vector<std::string>& context,
                   const std::string& message) = 0;
};

// Appends each line to a text file, opened and closed per line so that other
// processes may write the same file; a file that cannot be opened loses the
// line.
class FileLogger : public LoggerI {
 public:
  explicit FileLogger(std::string path) : path_(std::move(path)) {}
  void log(const std::string& source, int level, unsigned flags, const std::string& file, int line,
           const std::string& function, const std::vector<std::string>& context, const std::string& message) override;

 private:
  const std::string path_;
};

// Adds a logger to the process-wide list, which keeps it until exit.
void addLogger(std::unique_ptr<LoggerI> logger);

void formatLogLine(std::ostream& out, const std::string& source, unsigned flags, const std::string& file, int line,
                   const std::string& function, const std::vector<std::string>& context, const std::string& message);

// The local time as "YYYY-MM-DD HH:MM:SS.mmm".
std::string formatTimestamp();

}  // namespace velmora::logging
