// The service command pipe's server side: the message table with who may send each type, the caller's identity as the
// connection gives it, reading one request whole and writing the replies.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/pipe_codec.h"
#include "common/service_pipe_protocol.h"

namespace client {

// The contract both ends share (common/service_pipe_protocol.h), under the
// names the service's code uses.
using ::kHighestMessageType;
using ::kServicePipeBufferSize;
using ::ServicePipeResult;
using product::kServicePipeName;

// Who may send a message type.
enum class PipeSender {
  None,           // not a type: ignored
  Spooler,        // job hand-over and pre-spool check: the spooler's account only
  Administrator,  // changes the computer for everyone
  AnyUser,        // any local user, on the user's own behalf
};

struct PipeCaller;
class PipeRequest;
class CHUXService;
// A handler serves one request for the service it is given.
using PipeHandler = void (*)(CHUXService& service, PipeRequest& request);

struct MessageTypeEntry {
  const char* name;
  PipeSender sender;
  PipeHandler handler;  // null until the type's work is built: no reply
};

// The entry of a type; `sender` None for 10, 11, 14, 23 and above 24.
const MessageTypeEntry& messageType(uint32_t type);

// The caller as the connection tells it, never as the message claims.
struct PipeCaller {
  std::u16string userName;
  std::u16string userDomain;
  bool isSpoolerAccount = false;  // LocalSystem, the account the spooler runs under
  bool isAdministrator = false;   // in Administrators, or in the configured group
};

// Impersonates the client of a connected instance to read its token; empty
// when the client's identity cannot be had. `administratorsGroup` names a
// further group whose members count as administrators (empty: none).
std::optional<PipeCaller> identifyPipeCaller(HANDLE pipe, const std::u16string& administratorsGroup);
bool callerMaySend(const PipeCaller& caller, PipeSender sender);

// One request: the connected instance, the whole message and its caller.
class PipeRequest {
 public:
  PipeRequest(HANDLE pipe, std::vector<uint8_t> message, PipeCaller caller)
      : pipe_(pipe), message_(std::move(message)), caller_(std::move(caller)) {}
  HANDLE pipe() const { return pipe_; }
  // The message type, its first field; UINT32_MAX when the message is too
  // short to hold one.
  uint32_t type() const;
  // A reader of the type's own fields, which follow the type.
  pipecodec::PipeReader fields() const;
  const std::vector<uint8_t>& message() const { return message_; }
  const PipeCaller& caller() const { return caller_; }

 private:
  HANDLE pipe_;
  std::vector<uint8_t> message_;
  PipeCaller caller_;
};

// Reads one message whole, however long, growing the buffer while the read
// reports ERROR_MORE_DATA. False on any other failure.
bool readWholeMessage(HANDLE pipe, std::vector<uint8_t>& message);

// The common reply: u8 result, W text; written with one write and flushed.
// False when the client went away.
bool writeServicePipeReply(HANDLE pipe, ServicePipeResult result, const std::u16string& text);
// The pre-spool check's reply: S server job UUID, i32 result.
bool writePreSpoolCheckReply(HANDLE pipe, const std::string& serverJobUuid, int32_t result);

// Whether a spool file named by a job message may be taken over: a regular
// file (not a folder) whose folder is the spool folder itself, named
// without "." or ".." parts.
bool isSpoolFileInSpoolFolder(const std::u16string& spoolFile, const std::u16string& spoolFolder);

}  // namespace client
