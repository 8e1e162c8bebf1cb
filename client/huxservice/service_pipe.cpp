/*
 * Turns a message on the command pipe into a permitted, typed request and writes the answer. The
 * worker reads the message whole, finds its type in a constant table, takes the caller's identity
 * from the client's token and compares it with the table's sender before the handler runs. That
 * order is needed: Windows lets a server impersonate a pipe's client only once it has read from
 * the pipe. The table is the only state shared here, so concurrent workers need no lock. A
 * separate path check decides whether a named spool file may be taken over.
 */
#include "client/huxservice/service_pipe.h"

#include <sddl.h>

#include <algorithm>
#include <memory>

#include "client/huxservice/job_intake.h"
#include "client/huxservice/maintenance_requests.h"
#include "client/huxservice/queue_requests.h"
#include "client/huxservice/redundancy.h"
#include "common/file_helpers.h"
#include "common/pipe_codec.h"
#include "common/scoped_handle.h"

namespace client {
namespace {

// Fills the gaps in the table, so that an entry's position equals its type number, and also stands
// for numbers past the end. The worker returns on sender None before it looks at the name or the
// null handler.
constexpr MessageTypeEntry kIgnored{"", PipeSender::None, nullptr};

// The types without a handler are read, checked and left without a reply.
const MessageTypeEntry kMessageTypes[kHighestMessageType + 1] = {
    {"MESSAGE_TYPE_INSTALL_PRINTER", PipeSender::AnyUser, handleInstallPrinter},
    {"MESSAGE_TYPE_PRINT_JOB", PipeSender::Spooler, handlePrintJob},
    {"MESSAGE_TYPE_DELETE_PRINTER", PipeSender::AnyUser, handleDeletePrinter},
    {"MESSAGE_TYPE_DELETE_ALL_PRINTERS", PipeSender::Administrator, handleDeleteAllPrinters},
    {"MESSAGE_TYPE_HOOK_PRINTER", PipeSender::Administrator, handleHookPrinter},
    {"MESSAGE_TYPE_UNHOOK_PRINTER", PipeSender::Administrator, handleUnhookPrinter},
    {"MESSAGE_TYPE_MIGRATE_PRINTERS", PipeSender::AnyUser, handleMigratePrinters},
    {"MESSAGE_TYPE_MIGRATE_UNC_PRINTER", PipeSender::AnyUser, handleMigrateConnection},
    {"MESSAGE_TYPE_UPDATE_PRINTER", PipeSender::AnyUser, handleUpdatePrinter},
    {"MESSAGE_TYPE_INVENTORY", PipeSender::AnyUser, handleInventory},
    kIgnored,
    kIgnored,
    {"MESSAGE_TYPE_EXEC", PipeSender::Administrator, handleExec},
    {"MESSAGE_TYPE_AUTO_DELETE", PipeSender::Administrator, handleAutoDelete},
    kIgnored,
    {"MESSAGE_TYPE_PRINT_JOB_FROM_DLL", PipeSender::Spooler, handlePrintJobFromLibrary},
    {"MESSAGE_TYPE_CLEANUP", PipeSender::Administrator, handleCleanup},
    {"MESSAGE_TYPE_PRE_SPOOL_CHECK", PipeSender::Spooler, handlePreSpoolCheck},
    {"MESSAGE_TYPE_PRINT_JOB_CHECKED", PipeSender::Spooler, handlePrintJobChecked},
    {"MESSAGE_TYPE_REDUNDANCY_PRINT", PipeSender::AnyUser, handleRedundancyPrint},
    {"MESSAGE_TYPE_REDUNDANCY_CANCEL", PipeSender::AnyUser, handleRedundancyCancel},
    {"MESSAGE_TYPE_REINSTALL_PRINTER", PipeSender::AnyUser, handleReinstallPrinter},
    {"MESSAGE_TYPE_REDUNDANCY_SYNC", PipeSender::AnyUser, handleRedundancySync},
    kIgnored,
    {"MESSAGE_TYPE_REPLACE_SERVER_UUID", PipeSender::Administrator, handleReplaceServerUuid},
};

// ConvertStringSidToSidW allocates the SID with LocalAlloc, so it must be released with LocalFree,
// not delete.
struct LocalFreeDeleter {
  void operator()(void* p) const { LocalFree(p); }
};
using ScopedSid = std::unique_ptr<void, LocalFreeDeleter>;

ScopedSid sidOf(const char16_t* text) {
  PSID sid = nullptr;
  if (!ConvertStringSidToSidW(text, &sid)) return nullptr;
  return ScopedSid(sid);
}

std::vector<BYTE> tokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
  DWORD size = 0;
  // The call without a buffer is expected to fail; it serves only to learn the size, which stays 0
  // when the token cannot be queried.
  GetTokenInformation(token, kind, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (size == 0 || !GetTokenInformation(token, kind, buffer.data(), size, &size)) return {};
  return buffer;
}

// Fails when the SID has no account or a name does not fit in 256 characters with its terminator;
// both outputs are then left as they were.
bool accountName(PSID sid, std::u16string& name, std::u16string& domain) {
  WCHAR nameBuffer[256] = {}, domainBuffer[256] = {};
  DWORD nameSize = 256, domainSize = 256;
  SID_NAME_USE use;
  if (!LookupAccountSidW(nullptr, sid, nameBuffer, &nameSize, domainBuffer, &domainSize, &use)) return false;
  name = nameBuffer;
  domain = domainBuffer;
  return true;
}

// The group's SID, looked up by its name; empty when there is none.
std::vector<BYTE> groupSid(const std::u16string& group) {
  if (group.empty()) return {};
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof sid;
  WCHAR domain[256];
  DWORD domainSize = 256;
  SID_NAME_USE use;
  if (!LookupAccountNameW(nullptr, group.c_str(), sid, &sidSize, domain, &domainSize, &use)) return {};
  // The buffer has room for the largest SID; only the bytes this one uses are copied.
  return {sid, sid + GetLengthSid(sid)};
}

// Folds A to Z only, so other letters must match exactly. The arguments are copies, which the
// lambda may change.
bool equalsNoCase(std::u16string a, std::u16string b) {
  auto lower = [](std::u16string& s) {
    for (auto& c : s)
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  };
  lower(a);
  lower(b);
  return a == b;
}

}  // namespace

const MessageTypeEntry& messageType(uint32_t type) {
  return type <= kHighestMessageType ? kMessageTypes[type] : kIgnored;
}

// The value for a short message lies above the highest type, so messageType gives the ignored
// entry for it.
uint32_t PipeRequest::type() const {
  return message_.size() < sizeof(uint32_t) ? UINT32_MAX : pipecodec::PipeReader(message_).u32();
}

pipecodec::PipeReader PipeRequest::fields() const {
  // The clamp keeps a message under four bytes from wrapping the subtraction below; its reader is
  // then empty.
  const size_t typeSize = std::min(message_.size(), sizeof(uint32_t));
  return pipecodec::PipeReader(message_.data() + typeSize, message_.size() - typeSize);
}

std::optional<PipeCaller> identifyPipeCaller(HANDLE pipe, const std::u16string& administratorsGroup) {
  if (!ImpersonateNamedPipeClient(pipe)) return std::nullopt;
  ScopedHandle token;
  // TRUE makes the access check use the process's own identity instead of the client's, which may
  // lack the right to open the token. The thread reverts at once, so that the lookups below run as
  // the service.
  const BOOL opened = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.receive());
  RevertToSelf();
  if (!opened) return std::nullopt;

  // The SIDs used below point into these two buffers, which must therefore outlive each
  // comparison.
  const auto user = tokenInformation(token.get(), TokenUser);
  const auto groups = tokenInformation(token.get(), TokenGroups);
  if (user.empty() || groups.empty()) return std::nullopt;
  PSID userSid = reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
  PipeCaller caller;
  if (!accountName(userSid, caller.userName, caller.userDomain)) return std::nullopt;

  const ScopedSid localSystem = sidOf(u"S-1-5-18");
  const ScopedSid administrators = sidOf(u"S-1-5-32-544");
  std::vector<BYTE> extra = groupSid(administratorsGroup);
  caller.isSpoolerAccount = localSystem && EqualSid(userSid, localSystem.get());
  const auto* list = reinterpret_cast<const TOKEN_GROUPS*>(groups.data());
  for (DWORD i = 0; i < list->GroupCount; ++i) {
    PSID group = list->Groups[i].Sid;
    if ((administrators && EqualSid(group, administrators.get())) || (!extra.empty() && EqualSid(group, extra.data())))
      caller.isAdministrator = true;
  }
  return caller;
}

bool callerMaySend(const PipeCaller& caller, PipeSender sender) {
  switch (sender) {
    case PipeSender::Spooler: return caller.isSpoolerAccount;
    case PipeSender::Administrator: return caller.isAdministrator;
    case PipeSender::AnyUser: return true;
    case PipeSender::None: return false;
  }
  // Reached only by a value outside the enum, which is refused.
  return false;
}

// The buffer doubles and each read continues where the last one stopped. With a first size of B, a
// message of 3B bytes is read as B, then B after growing to 2B, then B after growing to 4B, and is
// finally cut to 3B.
bool readWholeMessage(HANDLE pipe, std::vector<uint8_t>& message) {
  message.assign(kServicePipeBufferSize, 0);
  size_t used = 0;
  for (;;) {
    DWORD got = 0;
    const BOOL ok = ReadFile(pipe, message.data() + used, static_cast<DWORD>(message.size() - used), &got, nullptr);
    // Counted before the result is looked at, since a read that ends in ERROR_MORE_DATA has
    // delivered bytes too.
    used += got;
    if (ok) break;
    if (GetLastError() != ERROR_MORE_DATA) return false;
    message.resize(message.size() * 2);
  }
  message.resize(used);
  return true;
}

namespace {
bool writeAndFlush(HANDLE pipe, const pipecodec::Bytes& bytes) {
  DWORD written = 0;
  const bool ok = WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  // Waits until the client has read the reply. The worker disconnects the pipe after the handler,
  // and that would discard unread bytes.
  FlushFileBuffers(pipe);
  return ok;
}
}  // namespace

bool writeServicePipeReply(HANDLE pipe, ServicePipeResult result, const std::u16string& text) {
  pipecodec::PipeWriter w;
  w.u8(static_cast<uint8_t>(result)).wide(text);
  return writeAndFlush(pipe, w.data());
}

bool writePreSpoolCheckReply(HANDLE pipe, const std::string& serverJobUuid, int32_t result) {
  pipecodec::PipeWriter w;
  w.narrow(serverJobUuid).i32(result);
  return writeAndFlush(pipe, w.data());
}

// Compares text first and asks the file system last. With the folder "C:\Spool\", the file
// "c:\spool\a.spl" passes the text checks, while "C:\Spool\sub\a.spl" fails because its folder
// part is "C:\Spool\sub".
bool isSpoolFileInSpoolFolder(const std::u16string& spoolFile, const std::u16string& spoolFolder) {
  std::u16string folder = spoolFolder;
  while (!folder.empty() && (folder.back() == u'\\' || folder.back() == u'/')) folder.pop_back();
  // An unknown folder, or one made of separators only, accepts no file.
  if (folder.empty()) return false;
  const size_t slash = spoolFile.find_last_of(u"\\/");
  if (slash == std::u16string::npos) return false;
  const std::u16string name = spoolFile.substr(slash + 1);
  if (name.empty() || name == u"." || name == u"..") return false;
  if (spoolFile.find(u'/') != std::u16string::npos) return false;  // one spelling: Windows separators only
  if (!equalsNoCase(spoolFile.substr(0, slash), folder)) return false;
  // Walks the parts up to the last separator; the name was checked above. For "C:\Spool\a.spl"
  // that separator is at 8: the parts start at 0 and 3, and the next start, 9, ends the loop.
  for (size_t start = 0; start <= slash;) {  // no "." or ".." part in the folder either
    const size_t end = spoolFile.find(u'\\', start);
    const std::u16string part = spoolFile.substr(start, end - start);
    if (part == u"." || part == u"..") return false;
    if (end == std::u16string::npos) break;
    start = end + 1;
  }
  // A link would make the held job another file.
  return isPlainFile(spoolFile);
}

}  // namespace client
