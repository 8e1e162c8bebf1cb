/*
 * Builds and sends the messages of an RFC 1179 print job over an open Connection. A job starts
 * with lprReceiveJob; each file then goes out as a subcommand line with its size and name, exactly
 * that many bytes and a closing NUL. The printer's answer is awaited after the command, after each
 * subcommand line and after each NUL. The first failure stops the call with the reason in *error.
 * No state is kept between calls, so the order is up to the caller.
 */
#include "lpr.h"

#include <platform/text.h>
#include <winerror.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace tcpmon {
namespace {

// Longest operands RFC 1179 allows for the lines we write.
constexpr size_t kMaxHost = 31;
constexpr size_t kMaxUser = 31;
constexpr size_t kMaxJobName = 99;
constexpr size_t kMaxSourceName = 131;

// UTF-8 of the text with control characters as blanks, cut to at most
// `maxBytes` without splitting a character.
std::string operand(std::u16string_view text, size_t maxBytes) {
  std::u16string clean(text);
  for (char16_t& c : clean)
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) c = u' ';
  std::string utf8 = platform::toUtf8(clean);
  if (utf8.size() <= maxBytes) return utf8;
  // Bytes of the form 10xxxxxx continue a character, so the cut moves back to a first byte. With
  // maxBytes 31, 30 ASCII letters and a two-byte character make 32 bytes: byte 31 is a
  // continuation, byte 30 is not, and 30 bytes are kept.
  size_t cut = maxBytes;
  while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
  return utf8.substr(0, cut);
}

std::string plainHost(const std::u16string& host) {
  std::string out;
  for (char16_t c : host) {
    const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
                       c == u'.';
    if (plain) out += static_cast<char>(c);
  }
  // Covers a host with no usable character; the result is ASCII, so the cut below cannot split a
  // character.
  if (out.empty()) out = "localhost";
  return out.substr(0, kMaxHost);
}

bool expectZero(Connection& connection, DWORD* error) {
  uint8_t answer = 1;
  if (!connection.receiveByte(&answer, error)) return false;
  if (answer != 0) {
    *error = ERROR_ACCESS_DENIED;
    return false;
  }
  return true;
}

bool announce(Connection& connection, uint8_t subcommand, const std::string& name, uint64_t size, DWORD* error) {
  // Subcommand 3 with size 1200 and name dfA042pc1 gives the byte 3, then "1200 dfA042pc1" and a
  // line feed.
  const std::string line = std::string(1, static_cast<char>(subcommand)) + std::to_string(size) + " " + name + "\n";
  return connection.sendAll(line.data(), line.size(), error) && expectZero(connection, error);
}

bool endFile(Connection& connection, DWORD* error) {
  const char nul = '\0';
  return connection.sendAll(&nul, 1, error) && expectZero(connection, error);
}

}  // namespace

std::string lprFileName(const char* prefix, DWORD jobId, const std::u16string& host) {
  char number[8];
  // Job 1042 on host pc_1 gives dfA042pc1; ids that differ by 1000 share a number.
  std::snprintf(number, sizeof number, "%03u", static_cast<unsigned>(jobId % 1000));
  return std::string(prefix) + number + plainHost(host);
}

std::string lprControlFile(const LprJobInfo& info) {
  // Must equal the name under which the data file is announced, so both come from lprFileName with
  // the same job id and host.
  const std::string dataFile = lprFileName("dfA", info.jobId, info.host);
  std::string control;
  control += "H" + operand(info.host, kMaxHost) + "\n";
  // Daemons refuse a job without a user; a thread with no account to name
  // (an anonymous caller) still prints.
  control += "P" + (info.user.empty() ? std::string("unknown") : operand(info.user, kMaxUser)) + "\n";
  control += "J" + operand(info.documentName, kMaxJobName) + "\n";
  control += (info.postScript ? "o" : "l") + dataFile + "\n";
  control += "U" + dataFile + "\n";
  control += "N" + operand(info.documentName, kMaxSourceName) + "\n";
  return control;
}

bool lprReceiveJob(Connection& connection, const std::u16string& queue, DWORD* error) {
  const std::string line = "\x02" + platform::toUtf8(queue) + "\n";
  return connection.sendAll(line.data(), line.size(), error) && expectZero(connection, error);
}

bool lprSendFile(Connection& connection, uint8_t subcommand, const std::string& name, int fd, uint64_t size,
                 DWORD* error) {
  if (!announce(connection, subcommand, name, size, error)) return false;
  char buffer[65536];
  uint64_t offset = 0;
  // The size is already announced, so exactly that many bytes must follow: 150000 are read as
  // 65536, 65536 and 18928. pread ignores the descriptor's own position, and an early end of file
  // counts as a read fault.
  while (offset < size) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buffer, size - offset));
    const ssize_t n = ::pread(fd, buffer, want, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = ERROR_READ_FAULT;
      return false;
    }
    if (!connection.sendAll(buffer, static_cast<size_t>(n), error)) return false;
    offset += static_cast<uint64_t>(n);
  }
  return endFile(connection, error);
}

bool lprSendFile(Connection& connection, uint8_t subcommand, const std::string& name, const std::string& content,
                 DWORD* error) {
  return announce(connection, subcommand, name, content.size(), error) &&
         connection.sendAll(content.data(), content.size(), error) && endFile(connection, error);
}

void lprAbortJob(Connection& connection) {
  DWORD ignored = 0;
  connection.sendAll("\x01\n", 2, &ignored);
}

}  // namespace tcpmon
