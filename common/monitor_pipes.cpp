#include "common/monitor_pipes.h"

#include <sddl.h>

#include <cstring>

#include "common/pipe_client_open.h"
#include "common/product.h"
#include "common/scoped_handle.h"
#include "common/service_pipe_protocol.h"
#include "common/tray_messages.h"
#include "common/tray_pipe.h"

namespace portmonitor {
namespace {

constexpr DWORD kReplyChunk = 4096;
constexpr const WCHAR* kLocalSystemSid = u"S-1-5-18";

// The user SID of a token, in a buffer of its own.
std::vector<BYTE> tokenUser(HANDLE token) {
  DWORD needed = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  if (needed == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed)) return {};
  return buffer;
}

PSID sidOf(std::vector<BYTE>& tokenUserBuffer) {
  return reinterpret_cast<TOKEN_USER*>(tokenUserBuffer.data())->User.Sid;
}

// Drops the thread's impersonation for the life of the object, so that the
// monitor looks at other processes with the spooler's own rights (a user's
// rights do not reach the service's process).
class AsSpooler {
 public:
  AsSpooler() {
    if (OpenThreadToken(GetCurrentThread(), TOKEN_IMPERSONATE, TRUE, impersonation_.receive())) RevertToSelf();
  }
  ~AsSpooler() {
    if (impersonation_.valid()) SetThreadToken(nullptr, impersonation_.get());
  }
  AsSpooler(const AsSpooler&) = delete;
  AsSpooler& operator=(const AsSpooler&) = delete;

 private:
  ScopedHandle impersonation_;
};

// Whether the process at the other end of the pipe runs as the account.
bool serverRunsAs(HANDLE pipe, PSID account) {
  ULONG serverProcessId = 0;
  if (!account || !GetNamedPipeServerProcessId(pipe, &serverProcessId)) return false;
  AsSpooler asSpooler;
  ScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, serverProcessId));
  ScopedHandle token;
  if (!process.valid() || !OpenProcessToken(process.get(), TOKEN_QUERY, token.receive())) return false;
  auto server = tokenUser(token.get());
  return !server.empty() && EqualSid(sidOf(server), account);
}

// A client end reads bytes unless told otherwise; in message mode a long
// reply reports that more of it is waiting.
void readMessages(HANDLE pipe) {
  DWORD mode = PIPE_READMODE_MESSAGE;
  SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
}

// The pipe is opened as the spooler: the monitor runs on a thread that
// impersonates the job's submitter, and the service takes job messages only
// from the spooler's account.
ScopedHandle openServicePipe() {
  AsSpooler asSpooler;
  ScopedHandle pipe(openPipeWaitingWhileBusy(product::kServicePipeName,
                                             SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                             kBusyPipeWaitMilliseconds));
  if (!pipe.valid()) return pipe;
  readMessages(pipe.get());
  PSID system = nullptr;
  const bool trusted = ConvertStringSidToSidW(kLocalSystemSid, &system) && serverRunsAs(pipe.get(), system);
  if (system) LocalFree(system);
  if (!trusted) {
    SetLastError(ERROR_ACCESS_DENIED);
    return ScopedHandle();
  }
  return pipe;
}

bool writeWhole(HANDLE pipe, const std::vector<uint8_t>& message) {
  DWORD written = 0;
  return WriteFile(pipe, message.data(), static_cast<DWORD>(message.size()), &written, nullptr) &&
         written == message.size();
}

// The whole reply message, gathered over the reads that report more data.
std::vector<uint8_t> readWholeReply(HANDLE pipe) {
  std::vector<uint8_t> reply;
  for (;;) {
    const size_t offset = reply.size();
    reply.resize(offset + kReplyChunk);
    DWORD read = 0;
    const BOOL ok = ReadFile(pipe, reply.data() + offset, kReplyChunk, &read, nullptr);
    reply.resize(offset + read);
    if (ok || GetLastError() != ERROR_MORE_DATA) return reply;
  }
}

}  // namespace

bool servicePipeExists() {
  return WaitNamedPipeW(product::kServicePipeName, 1) || GetLastError() != ERROR_FILE_NOT_FOUND;
}

bool sendMonitorMessage(const std::vector<uint8_t>& message) {
  ScopedHandle pipe = openServicePipe();
  return pipe.valid() && writeWhole(pipe.get(), message);
}

bool sendMonitorRequest(const std::vector<uint8_t>& message, std::string* replyText, int32_t* result) {
  ScopedHandle pipe = openServicePipe();
  if (!pipe.valid() || !writeWhole(pipe.get(), message)) return false;
  parsePreSpoolReply(readWholeReply(pipe.get()), replyText, result);
  return true;
}

void parsePreSpoolReply(const std::vector<uint8_t>& reply, std::string* replyText, int32_t* result) {
  *result = kPreSpoolShortReply;
  if (reply.size() < 5) return;
  uint32_t length = 0;
  std::memcpy(&length, reply.data(), 4);
  // The text, its NUL and the result must all lie within what was read.
  if (length == 0 || length > reply.size() - 4 || reply.size() - 4 - length < 4) return;
  const char* text = reinterpret_cast<const char*>(reply.data() + 4);
  const void* nul = std::memchr(text, 0, length);
  if (!nul) return;
  int32_t value = 0;
  std::memcpy(&value, reply.data() + 4 + length, 4);
  replyText->assign(text, static_cast<const char*>(nul) - text);
  *result = value;
}

std::u16string sessionIdToString(DWORD sessionId) {
  std::u16string digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + sessionId % 10));
    sessionId /= 10;
  } while (sessionId != 0);
  return digits;
}

bool openTrayPipeAndSend(DWORD sessionId, uint8_t code, HANDLE* pipe, DWORD busyWaitMilliseconds) {
  ScopedHandle opened;
  if (!openTrayPipeAndWrite(sessionId, {code}, opened, busyWaitMilliseconds)) return false;
  *pipe = opened.release();
  return true;
}

bool notifyTrayClient(DWORD sessionId, uint8_t code, DWORD busyWaitMilliseconds) {
  return sendTrayPipeMessage(sessionId, {code}, busyWaitMilliseconds);
}

bool askTrayClient(DWORD sessionId, uint8_t code, uint8_t* replyCode, std::u16string* text,
                   DWORD busyWaitMilliseconds) {
  ScopedHandle pipe;
  return openTrayPipeAndWrite(sessionId, {code}, pipe, busyWaitMilliseconds) &&
         readTrayReply(pipe.get(), replyCode, text);
}

bool readTrayReply(HANDLE pipe, uint8_t* replyCode, std::u16string* text) {
  uint8_t reply[kTrayMessageMaxBytes];
  DWORD read = 0;
  if (!ReadFile(pipe, reply, sizeof reply, &read, nullptr) && GetLastError() != ERROR_MORE_DATA) return false;
  if (read == 0) return false;
  *replyCode = reply[0];
  text->clear();
  for (DWORD offset = 5; offset + 1 < read; offset += 2) {
    char16_t unit = static_cast<char16_t>(reply[offset] | reply[offset + 1] << 8);
    if (unit == 0) break;
    text->push_back(unit);
  }
  return true;
}

}  // namespace portmonitor
