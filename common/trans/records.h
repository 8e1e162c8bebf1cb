// What the requests and commands of the server protocol carry: the fields
// of each command and answer, the records that travel in them, and the
// description of this computer that many requests send. Records are written
// and read field by field in their wire order (records.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/follow_print_printer.h"
#include "common/trans/trans_message.h"

namespace trans {

// This computer and the requesting user, as the service knows them from its
// settings. User name and domain are empty when the service acts on its own.
struct ClientDescription {
  std::u16string computerName;
  int32_t osMajor = 0;
  int32_t osMinor = 0;
  uint16_t servicePackMajor = 0;
  uint16_t servicePackMinor = 0;
  uint16_t processorArchitecture = 0;
  uint8_t productType = 0;
  std::u16string localeName;
  uint16_t clientMode = 0;
  std::u16string userName;
  std::u16string userDomain;
};

// One printer of an inventory (command 15) or a registration (command 20).
struct InventoryPrinter {
  std::string queueUuid;  // empty in inventories
  std::u16string printerName, shareName, serverName, driverName, location, comment, portMonitor, portName;
  std::u16string printerAddress;  // IP address, else host name
  std::string resolvedAddress;    // the address as an IPv4 text
  std::u16string lprQueueName;
  uint16_t portNumber = 0;
  std::u16string snmpCommunity;
  uint8_t snmpIndex = 0;

  bool operator==(const InventoryPrinter&) const = default;
};

// One held job in the redundancy sync (command 14).
struct RedundancyJob {
  std::u16string userName, domain, documentName;
  std::string clientUniqueId, queueUuid, driverPackage, configUuid;
  uint16_t clientMode = 0;
  int32_t osMajor = 0, osMinor = 0;
  uint16_t servicePackMajor = 0, servicePackMinor = 0, processorArchitecture = 0;
  std::u16string localeName;
  std::string serverJobUuid;
  uint16_t totalPages = 0;  // the low 16 bits
  int32_t dataSize = 0;     // the low 32 bits
  uint16_t paperSize = 0;
  uint8_t duplex = 0;
  uint8_t colour = 0;
  int32_t printedTime = 0;   // low 32 bits of the time; 0 when not printed
  int32_t finishedTime = 0;  // low 32 bits; 0 when not finished
  uint8_t productType = 0;
  uint8_t followPrintOutcome = 0;
  std::string followPrintQueueUuid;  // empty when no choice was offered
};

// One SNMP reading answered to command 39. The SNMP value classes carry
// much more; the server is sent only the kind and the reading's low 16 bits,
// so the entry keeps just what the answer needs.
struct SnmpValue {
  std::string oid;
  uint16_t kind = 0;
  uint32_t reading = 0;
  std::string text;  // sent as it is; the status query leaves it empty
};

// One spooler job of a printer that is not a product queue (command 53).
struct PrinterJobInfo {
  int32_t watcherFlag = 0;
  int32_t osMajor = 0, osMinor = 0;
  uint16_t servicePackMajor = 0, servicePackMinor = 0, processorArchitecture = 0;
  uint16_t colour = 0, copies = 0, duplex = 0, paperSize = 0;
  std::u16string printerName;
  uint16_t totalPages = 0;
  std::u16string userName, domain, documentName, driverName, machineName, notifyName, shareName, serverName,
      location, comment, portMonitor, portName, printerAddress, resolvedAddress, lprQueueName;
  uint16_t portNumber = 0;
  std::u16string snmpCommunity;
  uint8_t snmpIndex = 0;
  uint8_t productType = 0;
  int32_t jobSize = 0;
};

// Command 3: a held job is to be printed.
struct PrintCommence {
  std::string deviceAddress;
  std::string otherText;  // kept, not used by the service
  std::string lprQueueName;  // empty: raw TCP
  std::string jobId;
  uint16_t devicePort = 0;
  std::u16string userName;
  int32_t lprJobNumber = 0;
  std::u16string jobName;
};

// Answer codes of PRINT_COMMENCE.
inline constexpr uint16_t kReleaseAccepted = 7;
inline constexpr uint16_t SJR_JOB_3RD = 8;
inline constexpr uint16_t SJR_JOB_ERROR = 9;

// Command 39: SNMP readings asked of a printer.
struct SnmpRequest {
  std::string requestId;
  int32_t firstTime = 0;
  int32_t secondTime = 0;
  std::string printerAddress;
  std::string community;
  uint16_t snmpVersion = 0;
  uint16_t counterCount = 0;
  uint8_t mode = 0;  // not 0: a single reading
};

struct SnmpCounter {
  std::string oid;
  uint16_t kind = 0;
  bool operator==(const SnmpCounter&) const = default;
};

// Command 54: a job's data is to be diverted into a file.
struct PrintDivert {
  std::string jobId;
  uint16_t mode = 0;
  std::u16string folderName, targetFileName, blockFileName;
  std::vector<uint8_t> block;
  uint32_t blockLength = 0;
};

// Command 2 and its reply.
struct SpoolDone {
  std::string jobId;
  uint16_t totalPages = 0;
  int32_t dataSize = 0;
  uint16_t paperSize = 0;
  uint8_t duplex = 0;
  uint8_t colour = 0;
  uint8_t handOverPreference = 0;
  uint16_t copies = 0;
  std::string reserved;
  std::string clientAddress;
};
struct SpoolDoneReply {
  uint16_t status = 0;
  std::string printerAddress;
  int32_t printerPort = 0;
  std::string lprQueueName;
  std::u16string snmpCommunity;
  int32_t snmpIndex = 0;
};

// PRINT_RES: the server's verdict on a print request.
enum PrintRes : uint16_t {
  PRINT_RES_OK = 0,
  PRINT_RES_WRONG_DRIVER_HARD = 1,
  PRINT_RES_OK_UPDATE_QUEUE = 2,
  PRINT_RES_ACCESS_DENIED = 3,
  PRINT_RES_PRINTER_STOPPED = 4,
  PRINT_RES_PRINTER_FAILED = 5,
  PRINT_RES_NO_PRINTER_NO_ACTION = 6,
  PRINT_RES_NO_PRINTER_ERASE_QUEUE = 7,
};

// Step 2 of the installation exchange.
struct InstallPrinterInfo {
  std::string serverUuid;
  std::u16string printerName, location, comment;
  std::string queueUuid;
  std::u16string model;
  std::string installId;
  std::string printerAddress;
  std::string lprQueueName;
  int32_t printerPort = 0;
  uint8_t followPrint = 0;
  std::u16string snmpCommunity;
  int32_t snmpIndex = 0;
};

// Step 4 of the installation exchange.
struct InstallDriverFiles {
  std::string configUuid;
  std::string packageFileName;
  uint16_t printerToolVariant = 0;
  uint16_t installMethod = 0;
  int32_t configBlockLength = 0;
  std::u16string packageName;  // in: the caller's; empty takes the server's
  bool fileFollows = false;
  uint8_t options[4] = {0, 0, 0, 0};
  std::u16string storedFileName;  // the received package file in the folder
};

// Hand-over result codes (command 25).
enum HandoverResult : uint16_t {
  HANDOVER_OK = 0,
  HANDOVER_UNREACHABLE = 1,
  HANDOVER_TRANSFER_DENIED = 2,
  HANDOVER_NO_TICKET_FILE = 3,       // the job is not held here
  HANDOVER_TICKET_FILE_UNREADABLE = 4,  // its data file cannot be opened
  HANDOVER_FAIL = 5,
  HANDOVER_HANDOVERPOINT_BROKEN = 6,
};

// The name a handed-over job's data file has at the hand-over point.
inline constexpr char kHandoverFileSuffix[] = ".velmora.h";

void writeInventoryPrinter(CTransMessage& message, const InventoryPrinter& printer);
void writeRedundancyJob(CTransMessage& message, const RedundancyJob& job);
void writeSnmpValue(CTransMessage& message, const SnmpValue& value);
void writePrinterJobInfo(CTransMessage& message, const PrinterJobInfo& job);

// The follow-print record as commands 12 and 60 carry it: a presence byte,
// then the thirteen fields in wire order. With presence 0 the record is left
// as it is; false then.
bool readFollowPrintPrinter(CTransMessage& message, FollowPrintPrinter& record);

}  // namespace trans
