// The client of the service command pipe, shared by the programs that ask
// the service for something (the command-line program, the printer search
// tool, the tray client). It builds a request of the service's format, sends
// it on a connection of its own, reads the reply when the request wants one,
// and turns the reply's result code into the text the program shows. The
// ready-made requests of the tray client and the service's reader of the
// reinstall request live here too.
//
// Stateless: every call opens and closes its own connection; any thread may
// call at any time.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/service_pipe_protocol.h"

// The client's names for the pipe's codes, which common/service_pipe_protocol.h
// declares: the message types it sends, and the result byte of a reply as
// the programs compare it.
using ServiceCommandCode = ServicePipeMessageType;
inline constexpr ServiceCommandCode SERVICE_COMMAND_INSTALL_PRINTER = MESSAGE_TYPE_INSTALL_PRINTER;
inline constexpr ServiceCommandCode SERVICE_COMMAND_PRINT_JOB = MESSAGE_TYPE_PRINT_JOB;
inline constexpr ServiceCommandCode SERVICE_COMMAND_DELETE_PRINTER = MESSAGE_TYPE_DELETE_PRINTER;
inline constexpr ServiceCommandCode SERVICE_COMMAND_DELETE_ALL_PRINTERS = MESSAGE_TYPE_DELETE_ALL_PRINTERS;
inline constexpr ServiceCommandCode SERVICE_COMMAND_HOOK_PRINTER = MESSAGE_TYPE_HOOK_PRINTER;
inline constexpr ServiceCommandCode SERVICE_COMMAND_UNHOOK_PRINTER = MESSAGE_TYPE_UNHOOK_PRINTER;
inline constexpr ServiceCommandCode SERVICE_COMMAND_MIGRATE_PRINTERS = MESSAGE_TYPE_MIGRATE_PRINTERS;
inline constexpr ServiceCommandCode SERVICE_COMMAND_MIGRATE_UNC_PRINTER = MESSAGE_TYPE_MIGRATE_UNC_PRINTER;
inline constexpr ServiceCommandCode SERVICE_COMMAND_UPDATE_PRINTER = MESSAGE_TYPE_UPDATE_PRINTER;
inline constexpr ServiceCommandCode SERVICE_COMMAND_INVENTORY = MESSAGE_TYPE_INVENTORY;
inline constexpr ServiceCommandCode SERVICE_COMMAND_EXEC = MESSAGE_TYPE_EXEC;
inline constexpr ServiceCommandCode SERVICE_COMMAND_AUTO_DELETE = MESSAGE_TYPE_AUTO_DELETE;
inline constexpr ServiceCommandCode SERVICE_COMMAND_CLEANUP = MESSAGE_TYPE_CLEANUP;
inline constexpr ServiceCommandCode SERVICE_COMMAND_REDUNDANCY_PRINT = MESSAGE_TYPE_REDUNDANCY_PRINT;
inline constexpr ServiceCommandCode SERVICE_COMMAND_REDUNDANCY_CANCEL = MESSAGE_TYPE_REDUNDANCY_CANCEL;
inline constexpr ServiceCommandCode SERVICE_COMMAND_REINSTALL_PRINTER = MESSAGE_TYPE_REINSTALL_PRINTER;
inline constexpr ServiceCommandCode SERVICE_COMMAND_REDUNDANCY_SYNC = MESSAGE_TYPE_REDUNDANCY_SYNC;
inline constexpr ServiceCommandCode SERVICE_COMMAND_REPLACE_SERVER_UUID = MESSAGE_TYPE_REPLACE_SERVER_UUID;

inline constexpr uint8_t SERVICE_PIPE_NOT_SENT = static_cast<uint8_t>(ServicePipeResult::NotRunning);
inline constexpr uint8_t SERVICE_PIPE_SUCCESS = static_cast<uint8_t>(ServicePipeResult::Success);
inline constexpr uint8_t SERVICE_PIPE_FAILED = static_cast<uint8_t>(ServicePipeResult::Failed);
inline constexpr uint8_t SERVICE_PIPE_CONFIG_NOT_SET = static_cast<uint8_t>(ServicePipeResult::DoneConfigNotSet);
inline constexpr uint8_t SERVICE_PIPE_SERVER_UNREACHABLE = static_cast<uint8_t>(ServicePipeResult::ServerUnreachable);
inline constexpr uint8_t SERVICE_PIPE_UNAUTHORIZED = static_cast<uint8_t>(ServicePipeResult::Unauthorised);
inline constexpr uint8_t SERVICE_PIPE_IGNORED = static_cast<uint8_t>(ServicePipeResult::Ignore);
inline constexpr uint8_t SERVICE_PIPE_NO_SUCH_QUEUE = static_cast<uint8_t>(ServicePipeResult::NoSuchQueue);
inline constexpr uint8_t SERVICE_PIPE_ALREADY_HOOKED = static_cast<uint8_t>(ServicePipeResult::AlreadyHooked);
inline constexpr uint8_t SERVICE_PIPE_ALREADY_INSTALLED = static_cast<uint8_t>(ServicePipeResult::AlreadyInstalled);
inline constexpr uint8_t SERVICE_PIPE_NAME_EXISTS = static_cast<uint8_t>(ServicePipeResult::NameExists);
inline constexpr uint8_t SERVICE_PIPE_NO_DRIVER = static_cast<uint8_t>(ServicePipeResult::NoDriverForOs);
inline constexpr uint8_t SERVICE_PIPE_DISABLED_ON_SERVER = static_cast<uint8_t>(ServicePipeResult::Disabled);
inline constexpr uint8_t SERVICE_PIPE_NO_SUCH_QUEUE_ON_SERVER =
    static_cast<uint8_t>(ServicePipeResult::NoSuchServerQueue);
inline constexpr uint8_t SERVICE_PIPE_NO_REPLY = static_cast<uint8_t>(ServicePipeResult::NoReply);
inline constexpr uint8_t SERVICE_PIPE_VERSION_NOT_SUPPORTED =
    static_cast<uint8_t>(ServicePipeResult::VersionNotSupported);
inline constexpr uint8_t SERVICE_PIPE_CLIENT_TOO_OLD = static_cast<uint8_t>(ServicePipeResult::ClientTooOld);
inline constexpr uint8_t SERVICE_PIPE_SERVER_UUID_MISMATCH =
    static_cast<uint8_t>(ServicePipeResult::ServerUuidMismatch);

// One printer connection as a migrate request carries it: twelve texts, the
// port number and the SNMP index.
struct PrinterConnectionFields {
  std::u16string printerName, shareName, serverName, driverName, location, comment, portMonitor, portName,
      address, resolvedAddress, lprQueueName, snmpCommunity;
  uint16_t portNumber = 0;
  uint8_t snmpIndex = 0;
};

// One of the user's printer connections as its inventory gives it, for the
// inventory request.
struct PrinterConnectionInventory {
  std::u16string printerName, shareName, serverName, driverName, location, comment, portMonitor, portName,
      ipAddress, hostName, lprQueueName, snmpCommunity;
  uint16_t portNumber = 0;
  uint8_t snmpIndex = 0;
};

// What the client tells the service about the user it runs for.
class ServiceClientFacts {
 public:
  virtual ~ServiceClientFacts() = default;
  // The logged-on user; empty texts when there is none.
  virtual void loggedOnUserAndDomain(std::u16string& user, std::u16string& domain) = 0;
  virtual std::u16string defaultPrinterName() = 0;
  // The user's printer connections.
  virtual std::vector<PrinterConnectionInventory> printerConnections() = 0;
};

// The facts as this computer reports them for the user the calling thread
// acts for: the logged-on user and domain, the user's default printer and
// the user's printer connections (each with its port's settings). Every
// program that sends requests uses these.
class LoggedOnUserFacts : public ServiceClientFacts {
 public:
  void loggedOnUserAndDomain(std::u16string& user, std::u16string& domain) override;
  std::u16string defaultPrinterName() override;
  std::vector<PrinterConnectionInventory> printerConnections() override;
};

// The arguments of one request; each code uses only its own fields.
struct ServiceCommandRequest {
  uint32_t code = 0;
  uint8_t wait = 0;                 // 1: read the reply
  std::u16string queueUuid;         // 0, 2: by UUID when not empty; 24: the list of server UUID pairs
  std::u16string queueName;         // 0: install by name when the UUID is empty
  std::u16string printerName;       // 2 (delete by name), 4, 5, 8
  uint8_t allLocal = 0;             // 4, 8
  uint8_t all = 0;                  // 5, 8
  uint8_t includeNetworkPrinters = 0, includeOwnQueues = 0;  // 6
  uint8_t automatic = 0;            // 4
  PrinterConnectionFields connection;  // 7
  std::u16string program, arguments;   // 12
  uint32_t days = 0;                // 13
  uint8_t keep = 0;                 // 2: disable the automatic deletion instead
  uint8_t clearQueues = 0, removeModels = 0, removePackages = 0;  // 16
  std::u16string serverUuid;        // 0 (may be empty)
};

// The outputs of a request; each one optional.
struct ServiceCommandOutputs {
  uint32_t* resultCode = nullptr;
  std::u16string* resultText = nullptr;
  std::u16string* replyText = nullptr;
  std::u16string* installedPrinterName = nullptr;  // code 0: the reply text
};

// How long a client waits for a busy pipe per attempt.
inline constexpr DWORD kServicePipeBusyWaitMilliseconds = 20000;

// Opens the pipe (waiting while every instance is busy), writes the request
// in one write, reads the whole reply when the request's wait flag is 1
// (byte 4, byte 7 for code 16), and closes the pipe. True when the request
// was written; result then holds the reply's first byte, or 14 when no
// reply could be read, and replyText the text from byte 5 up to its NUL or
// the end of what was read. Without a wanted reply result is not changed.
// False (result 0) when the pipe did not open or the write failed.
bool sendPipeRequest(const BYTE* request, DWORD length, uint8_t* result, std::u16string* replyText,
                     DWORD busyWaitMilliseconds = kServicePipeBusyWaitMilliseconds);

// The request bytes of a code; nothing for a code the client has no request
// for (1, 10, 11, 14, 15, 17 to 23).
std::optional<std::vector<uint8_t>> buildServiceCommand(const ServiceCommandRequest& request,
                                                        ServiceClientFacts& facts);
// The text a program shows for a code's result.
std::u16string serviceCommandResultText(const ServiceCommandRequest& request, uint32_t result,
                                        const std::u16string& replyText);

// Builds the request of the code, sends it, and fills the outputs. The
// result starts at 0 and only a read reply changes it. For a code without a
// request nothing is sent and the outputs stay as they were.
void sendServiceCommand(const ServiceCommandRequest& request, ServiceClientFacts& facts,
                        const ServiceCommandOutputs& outputs);

// Front ends: every code but 7, and code 7 with a printer connection.
void sendServiceCommandSimple(uint32_t code, uint8_t wait, const ServiceCommandOutputs& outputs,
                              const std::u16string& queueName, const std::u16string& queueUuid,
                              const std::u16string& printerName, uint8_t allLocal, uint8_t all,
                              uint8_t includeNetworkPrinters, uint8_t includeOwnQueues, uint8_t automatic,
                              uint8_t keep, const std::u16string& program, const std::u16string& arguments,
                              uint32_t days, uint8_t clearQueues, uint8_t removeModels, uint8_t removePackages,
                              const std::u16string& serverUuid, ServiceClientFacts& facts);
void sendServiceCommandForPrinter(uint32_t code, uint8_t wait, const ServiceCommandOutputs& outputs,
                                  const PrinterConnectionFields& connection, const std::u16string& serverUuid,
                                  ServiceClientFacts& facts);

// The tray client's ready-made requests.
struct ReinstallQueueRequest {
  uint8_t wait = 0;
  std::u16string queueUuid, printerName, printerAddress, lprQueueName, modelName;
  uint32_t port = 0;
  uint32_t followPrint = 0;
};
// Type 21; 43 bytes plus twice the five texts' characters.
bool buildReinstallQueueRequest(const ReinstallQueueRequest& fields, std::vector<uint8_t>& out);
// Type 2 by UUID on behalf of the reinstall feature.
bool buildReinstallDeleteRequest(uint8_t wait, const std::u16string& queueUuid, std::vector<uint8_t>& out);
// Type 22: the code and the wait flag.
bool buildRedundancySyncRequest(uint8_t wait, std::vector<uint8_t>& out);
// Type 19: the printer the user chose for a held job that follows the user
// while its server cannot be reached; type 20: no printer was chosen. The
// service answers neither.
struct RedundancyPrintRequest {
  std::string jobUuid;
  std::u16string queueId;  // the printer's id in its follow-print list
  std::u16string printerName, printerIp;
  std::string lprQueueName;
  uint16_t printerPort = 0;
};
std::vector<uint8_t> buildRedundancyPrintRequest(const RedundancyPrintRequest& fields);
std::vector<uint8_t> buildRedundancyCancelRequest(const std::string& jobUuid);
// The service's reader of type 21, from the message's first byte. False when
// the message is not type 21 or a field lies outside it.
bool parseReinstallQueueRequest(const BYTE* message, size_t size, ReinstallQueueRequest& fields);
