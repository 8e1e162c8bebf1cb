/*
 * Sends program messages to two places: the Windows event log and plain text files.
 * reportToEventLog packs a message and its location into one text for reportEvent, which converts
 * it to UTF-16, attaches the SID from getCurrentUserSid and opens and closes the event source
 * around the write, holding a process-wide lock. On the file side, formatLogLine builds a line
 * from flags on whatever stream it is given; FileLogger has it fill a string and appends that to
 * its file. The list that addLogger fills has a lock of its own.
 */
#include "common/event_log.h"

#include "common/scoped_handle.h"
#include "common/stack_trace.h"
#include "common/string_helpers.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace {

// Buffer sizes of the event's texts, in characters with the terminator.
constexpr size_t kServerChars = 1024;
constexpr size_t kSourceChars = 256;
constexpr size_t kTextChars = 32000;

// Recursive, so that a thread already holding it can report again. It is never destroyed, so a
// report made by a static destructor at exit still finds it.
std::recursive_mutex& eventLogLock() {
  static auto* lock = new std::recursive_mutex;  // lives to process exit
  return *lock;
}

// UTF-8 to UTF-16 without failing: a text that is not UTF-8 is taken byte
// for byte, so that the event is still written.
std::u16string toWide(const std::string& text) {
  try {
    return utf8ToWide(text);
  } catch (const std::range_error&) {
    std::u16string wide;
    // Going through unsigned char keeps a byte from 0x80 up from being sign-extended: 0xE9 becomes
    // U+00E9, not U+FFE9.
    for (unsigned char byte : text) wide += static_cast<char16_t>(byte);
    return wide;
  }
}

struct EventType {
  WORD type;
  WORD category;
};

EventType eventTypeFor(EventSinkLevel level) {
  switch (level) {
    case EventSinkLevel::Warning: return {EVENTLOG_WARNING_TYPE, 2};
    case EventSinkLevel::Error: return {EVENTLOG_ERROR_TYPE, 3};
    default: return {EVENTLOG_INFORMATION_TYPE, 1};
  }
}

}  // namespace

void reportToEventLog(EventSinkLevel level, const std::string& source, const std::string& file,
                      const std::string& function, int line, const std::string& message) {
  EventType event = eventTypeFor(level);
  std::string text = "File:\t\t" + file + "\nFunction:\t" + function + "\nLine:\t\t" + std::to_string(line) + "\n\n" +
                     message;
  reportEvent("", source, event.type, event.category, text);
}

bool reportEvent(const std::string& server, const std::string& source, WORD type, WORD category,
                 const std::string& text) {
  std::lock_guard lock(eventLogLock());
  std::u16string wideServer = toWide(server);
  std::u16string wideSource = toWide(source);
  std::u16string wideText = toWide(text);
  // A cut server or source name would name another log; a long text is cut
  // so that its start is still recorded.
  if (wideText.size() >= kTextChars) wideText.resize(kTextChars - 1);
  HANDLE eventSource = nullptr;
  if (wideServer.size() < kServerChars && wideSource.size() < kSourceChars)
    eventSource = RegisterEventSourceW(wideServer.empty() ? nullptr : wideServer.c_str(), wideSource.c_str());
  if (!eventSource) {
    std::cerr << "Log Source Not Found" << "\n";
    return false;
  }
  // An empty SID is passed on as null, so a user that cannot be read leaves the event without a
  // user but does not stop it.
  std::vector<BYTE> user = getCurrentUserSid();
  LPCWSTR strings[] = {wideText.c_str()};
  bool written = ReportEventW(eventSource, type, category, 0, user.empty() ? nullptr : user.data(), 1, 0, strings,
                              nullptr) != FALSE;
  if (!written) std::cerr << "Could Not Write to the Event Log" << "\n";
  DeregisterEventSource(eventSource);
  return written;
}

// The process token is asked only when the thread has none. Any other failure gives an empty
// result, so that an impersonating thread is not reported as the process's user.
std::vector<BYTE> getCurrentUserSid() {
  ScopedHandle token;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.receive())) {
    if (GetLastError() != ERROR_NO_TOKEN || !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.receive()))
      return {};
  }
  DWORD needed = 0;
  // This call is meant to fail: without a buffer it only reports the size that the next call
  // needs.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &needed);
  if (needed == 0) return {};
  std::vector<BYTE> block(needed);
  if (!GetTokenInformation(token.get(), TokenUser, block.data(), needed, &needed)) return {};
  // The SID lies inside block, so its bytes must be copied out before block is destroyed.
  PSID sid = reinterpret_cast<TOKEN_USER*>(block.data())->User.Sid;

  std::vector<WCHAR> name(2000), domain(2000);
  DWORD nameSize = 2000, domainSize = 2000;
  SID_NAME_USE use;
  // The name and domain are not used; the lookup only tests that the SID belongs to a known
  // account.
  if (!LookupAccountSidW(nullptr, sid, name.data(), &nameSize, domain.data(), &domainSize, &use)) return {};
  auto* bytes = static_cast<BYTE*>(sid);
  return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
}

namespace velmora::logging {
namespace {

std::mutex& loggerListLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

std::vector<std::unique_ptr<LoggerI>>& loggerList() {
  static std::vector<std::unique_ptr<LoggerI>> loggers;  // destroyed in list order at exit
  return loggers;
}

}  // namespace

void addLogger(std::unique_ptr<LoggerI> logger) {
  std::lock_guard lock(loggerListLock());
  loggerList().push_back(std::move(logger));  // a failure destroys the logger and reaches the caller
}

std::string formatTimestamp() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  // Seven fields of at most five digits, six separators and the terminator come to 42 characters,
  // so the buffer holds whatever the WORD fields contain.
  char text[48];
  std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d.%03d", now.wYear, now.wMonth, now.wDay, now.wHour,
                now.wMinute, now.wSecond, now.wMilliseconds);
  return text;
}

void formatLogLine(std::ostream& out, const std::string& source, unsigned flags, const std::string& file, int line,
                   const std::string& function, const std::vector<std::string>& context, const std::string& message) {
  const char* separator = (flags & LogPipeSeparator) ? "|" : "\r\n\t";
  if (flags & LogTimestamp) out << formatTimestamp() << "|";
  out << source;
  if (flags & LogThreadId) out << "|" << GetCurrentThreadId();
  if (flags & LogLocation) out << "|" << file << "|" << line << "|" << function;
  if (!(flags & LogNoMessage)) out << separator << message;
  if (!(flags & LogNoContext))
    for (const auto& text : context) out << separator << "[" << text << "]";
  // Taken here, it starts at the caller of the logger.
  if (flags & LogStackTrace) out << "\n" << stackDumpText(StackTrace());
  out << "\n";
  if (flags & LogAbort) {
    // _Exit flushes no streams, so the text has to be pushed out first.
    out << "Aborting...\n" << std::flush;
    std::_Exit(3);
  }
}

void FileLogger::log(const std::string& source, int /*level*/, unsigned flags, const std::string& file, int line,
                     const std::string& function, const std::vector<std::string>& context,
                     const std::string& message) {
  std::ostringstream text;
  // The line is built first: an abort flag ends the process after it is
  // written, so it is written before formatLogLine could end anything.
  formatLogLine(text, source, flags & ~static_cast<unsigned>(LogAbort), file, line, function, context, message);
  if (flags & LogAbort) text << "Aborting...\n";
  std::u16string path;
  try {
    path = utf8ToWide(path_);
  } catch (const std::range_error&) {
    return;
  }
  // FILE_APPEND_DATA without the general write right makes a write land at the file's current end,
  // so that processes sharing the file do not overwrite one another's lines.
  if (const ScopedHandle file(CreateFileW(reinterpret_cast<LPCWSTR>(path.c_str()), FILE_APPEND_DATA,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
      file) {
    std::string bytes = text.str();
    DWORD written = 0;
    WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }
  if (flags & LogAbort) std::_Exit(3);
}

}  // namespace velmora::logging
