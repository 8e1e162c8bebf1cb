// The event log: one append-only file per source, and syslog.
#include <errhandlingapi.h>
#include <platform/eventlog_reader.h>
#include <platform/file_names.h>
#include <platform/handles.h>
#include <platform/machine_root.h>
#include <platform/text.h>
#include <winbase.h>
#include <winbase_eventlog.h>
#include <winerror.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

namespace platform {
namespace {

// What an event source handle stands for. It holds only the name: no file stays open between
// reports, since ReportEventW works out the path from the name and opens the log anew for each
// event.
class EventSource : public KernelObject {
 public:
  explicit EventSource(std::u16string name) : name_(std::move(name)) {}
  const std::u16string& name() const { return name_; }

 private:
  std::u16string name_;
};

// A null or empty server means this machine. Leading backslashes are dropped, so "\\\\localhost"
// and "localhost" compare alike.
bool isLocalServer(const WCHAR* server) {
  if (!server || !*server) return true;
  std::u16string_view name(server, wideLength(server));
  while (!name.empty() && name.front() == u'\\') name.remove_prefix(1);
  WCHAR computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  const bool named = GetComputerNameW(computer, &size);
  // The call has set size to the name's length without the terminator. If it failed, size is not a
  // length to rely on, so named is tested first and only "." and "localhost" can match.
  return name == u"." || equalsNoCase(name, u"localhost") ||
         (named && equalsNoCase(name, std::u16string_view(computer, size)));
}

// The SID's text form from its Windows binary layout; empty for no SID or
// one that is not well formed.
std::string sidText(PSID sid) {
  if (!sid) return "";
  const auto* bytes = static_cast<const unsigned char*>(sid);
  const unsigned count = bytes[1];
  if (bytes[0] != 1 || count > 15) return "";
  // The six authority bytes are big-endian, so 0 0 0 0 0 5 gives 5. The parts after them are
  // little-endian: E9 03 00 00 gives 0x3E9, written as 1001.
  unsigned long long authority = 0;
  for (int i = 2; i < 8; ++i) authority = (authority << 8) | bytes[i];
  std::string out = "S-1-" + std::to_string(authority);
  for (unsigned i = 0; i < count; ++i) {
    const unsigned char* p = bytes + 8 + 4 * i;
    const uint32_t part = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    out += "-" + std::to_string(part);
  }
  return out;
}

std::string utcNow() {
  timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm parts = {};
  gmtime_r(&now.tv_sec, &parts);
  char text[64];
  // Milliseconds are cut, not rounded: 678,999,999 ns prints as .678.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", parts.tm_year + 1900, parts.tm_mon + 1,
                parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, now.tv_nsec / 1000000);
  return text;
}

std::string hex(const void* data, DWORD size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  const auto* bytes = static_cast<const unsigned char*>(data);
  // Null data gives an empty string whatever the size. The bytes de ad become "dead", high half
  // first.
  for (DWORD i = 0; data && i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

int syslogPriority(WORD type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE:
    case EVENTLOG_AUDIT_FAILURE:
      return LOG_ERR;
    case EVENTLOG_WARNING_TYPE:
      return LOG_WARNING;
    // Information, audit success and any unknown type land here.
    default:
      return LOG_INFO;
  }
}

// Appends the record under an exclusive lock. One record may take several writes, and O_APPEND
// alone would let another process's record slip in between them.
bool appendWhole(const std::filesystem::path& path, const std::string& record) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // The umask may have cut the mode given to open, so it is set again. The result is not checked:
  // the call fails when another account owns the file.
  fchmod(fd, 0666);  // any account may report under any source, as on Windows
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  bool ok = true;
  for (size_t done = 0; ok && done < record.size();) {
    const ssize_t n = write(fd, record.data() + done, record.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, so the loop cannot spin without progress.
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // Closing the descriptor also releases the lock.
  close(fd);
  return ok;
}

}  // namespace

// Writer and reader both get the path here, so they agree on it. Only A to Z are folded: "Sample
// Source" and "SAMPLE source" share a file, while names differing in the case of other letters do
// not.
std::filesystem::path eventLogFile(std::u16string_view source) {
  std::u16string folded(source);
  for (auto& unit : folded)
    if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit + 32);
  return sharedStateFolder("eventlog") / (encodeFileName(folded) + ".log");
}

}  // namespace platform

HANDLE RegisterEventSourceW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName) {
  if (!lpSourceName || !*lpSourceName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!platform::isLocalServer(lpUNCServerName)) {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return nullptr;
  }
  return platform::insertHandle(
      std::make_shared<platform::EventSource>(std::u16string(lpSourceName, platform::wideLength(lpSourceName))));
}

BOOL DeregisterEventSource(HANDLE hEventLog) {
  // Checking the type first keeps this call from removing a handle of another kind.
  if (!platform::lookupHandleAs<platform::EventSource>(hEventLog)) return FALSE;
  return platform::removeHandle(hEventLog) ? TRUE : FALSE;
}

BOOL ReportEventW(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID lpUserSid, WORD wNumStrings,
                  DWORD dwDataSize, LPCWSTR* lpStrings, LPVOID lpRawData) {
  auto source = platform::lookupHandleAs<platform::EventSource>(hEventLog);
  if (!source) return FALSE;
  if ((wNumStrings && !lpStrings) || (dwDataSize && !lpRawData)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The header is one line of tab-separated fields that ends with the number of strings. The
  // reader depends on this layout and on these key names.
  std::string record = "event\ttype=" + std::to_string(wType) + "\tcategory=" + std::to_string(wCategory) +
                       "\tid=" + std::to_string(dwEventID) + "\tuser=" + platform::sidText(lpUserSid) +
                       "\ttime=" + platform::utcNow() + "\tdata=" + platform::hex(lpRawData, dwDataSize) +
                       "\tstrings=" + std::to_string(wNumStrings) + "\n";
  std::string joined;
  for (WORD i = 0; i < wNumStrings; ++i) {
    const std::string text = lpStrings[i] ? platform::toUtf8(lpStrings[i]) : std::string();
    // The length is in UTF-8 bytes, so the text itself may hold tabs and newlines: "one" is stored
    // as "3", a newline, "one" and a newline. A null string is stored with length 0.
    record += std::to_string(text.size()) + "\n" + text + "\n";
    joined += (i ? " | " : "") + text;
  }
  const auto name = platform::toUtf8(source->name());
  // This comes before the append, so the event goes to syslog even when the file cannot be
  // written.
  syslog(LOG_USER | platform::syslogPriority(wType), "%s: %s", name.c_str(), joined.c_str());
  if (!platform::appendWhole(platform::eventLogFile(source->name()), record)) {
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  }
  return TRUE;
}
