// The records that requests and commands of the server protocol carry, and
// the description of this computer that many requests send. Each record is
// written and read field by field in its wire order (records.cpp).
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

void writeInventoryPrinter(CTransMessage& message, const InventoryPrinter& printer);
void writeRedundancyJob(CTransMessage& message, const RedundancyJob& job);
void writeSnmpValue(CTransMessage& message, const SnmpValue& value);
void writePrinterJobInfo(CTransMessage& message, const PrinterJobInfo& job);

// The follow-print record as commands 12 and 60 carry it: a presence byte,
// then the thirteen fields in wire order. With presence 0 the record is left
// as it is; false then.
bool readFollowPrintPrinter(CTransMessage& message, FollowPrintPrinter& record);

}  // namespace trans
