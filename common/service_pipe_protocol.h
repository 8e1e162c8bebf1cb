// The service command pipe's contract, the one both of its ends include:
// the service that serves it, and the programs and port monitors that send
// to it. Its name is product::kServicePipeName.
//
// Every message is one pipe message: a u32 message type, then the type's
// fields. Most types may ask for the common reply (u8 ServicePipeResult, W
// text); the pre-spool check has a reply of its own (S server job UUID, i32
// pre-spool result).
#pragma once

#include <windows.h>

#include <cstdint>

#include "common/product.h"

// The size of each of the pipe's buffers, which the service gives when it
// makes an instance; a longer message is read in several parts.
inline constexpr DWORD kServicePipeBufferSize = 4096;

// The message types. 10, 11, 14 and 23 are none; the service ignores them.
enum ServicePipeMessageType : uint32_t {
  MESSAGE_TYPE_INSTALL_PRINTER = 0,
  MESSAGE_TYPE_PRINT_JOB = 1,
  MESSAGE_TYPE_DELETE_PRINTER = 2,
  MESSAGE_TYPE_DELETE_ALL_PRINTERS = 3,
  MESSAGE_TYPE_HOOK_PRINTER = 4,
  MESSAGE_TYPE_UNHOOK_PRINTER = 5,
  MESSAGE_TYPE_MIGRATE_PRINTERS = 6,
  MESSAGE_TYPE_MIGRATE_UNC_PRINTER = 7,
  MESSAGE_TYPE_UPDATE_PRINTER = 8,
  MESSAGE_TYPE_INVENTORY = 9,
  MESSAGE_TYPE_EXEC = 12,
  MESSAGE_TYPE_AUTO_DELETE = 13,
  MESSAGE_TYPE_PRINT_JOB_FROM_DLL = 15,
  MESSAGE_TYPE_CLEANUP = 16,
  MESSAGE_TYPE_PRE_SPOOL_CHECK = 17,
  MESSAGE_TYPE_PRINT_JOB_CHECKED = 18,
  MESSAGE_TYPE_REDUNDANCY_PRINT = 19,
  MESSAGE_TYPE_REDUNDANCY_CANCEL = 20,
  MESSAGE_TYPE_REINSTALL_PRINTER = 21,
  MESSAGE_TYPE_REDUNDANCY_SYNC = 22,
  MESSAGE_TYPE_REPLACE_SERVER_UUID = 24,
};
inline constexpr uint32_t kHighestMessageType = MESSAGE_TYPE_REPLACE_SERVER_UUID;

// The result byte of the common reply. NotRunning and NoReply are never
// sent: a client gives them when it could not send or read.
enum class ServicePipeResult : uint8_t {
  NotRunning = 0,  // the pipe could not be opened or written
  Success = 1,
  Failed = 2,
  DoneConfigNotSet = 3,
  ServerUnreachable = 4,
  Unauthorised = 5,
  Ignore = 6,
  NoSuchQueue = 7,
  AlreadyHooked = 8,
  AlreadyInstalled = 9,
  NameExists = 10,
  NoDriverForOs = 11,
  Disabled = 12,
  NoSuchServerQueue = 13,
  NoReply = 14,  // a reply was wanted and none was read
  VersionNotSupported = 15,
  ClientTooOld = 16,
  ServerUuidMismatch = 17,
};

// The pre-spool check's result: the server's verdict on the print request
// (its PRINT_RES code), passed on as it came, or one of the service's and
// the monitor's own values below. The job is spooled on kPreSpoolAccepted,
// kPreSpoolAcceptedUpdateQueue and kPreSpoolNoServerAnswer; any other value
// refuses it.
inline constexpr int32_t kPreSpoolAccepted = 0;             // PRINT_RES_OK
inline constexpr int32_t kPreSpoolAcceptedUpdateQueue = 2;  // PRINT_RES_OK_UPDATE_QUEUE
inline constexpr int32_t kPreSpoolNoServerAnswer = -1;      // no server answered the print request
// The monitor's reading of a reply too short for its fields: a refusal.
inline constexpr int32_t kPreSpoolShortReply = 3;

inline constexpr bool preSpoolAccepts(int32_t result) {
  return result == kPreSpoolAccepted || result == kPreSpoolAcceptedUpdateQueue || result == kPreSpoolNoServerAnswer;
}
