/*
 * Writes inventory printers, redundancy jobs, SNMP values and printer jobs into a message field by
 * field, and reads the follow-print record out of one. The functions write no field names or tags,
 * so the order and width of the calls are the format: moving, dropping or widening one shifts
 * everything after it for the peer. They keep no state and start wherever the message stands, so a
 * caller can handle fields of its own before a record, as getDeleteJob does with the job id.
 */
#include "common/trans/records.h"

namespace trans {

namespace {

// Signed values travel as their two's complement bit pattern: -1 is written as 4294967295, and a
// reader gets -1 back by casting the other way.
void writeI32(CTransMessage& m, int32_t v) { m.writeInt(static_cast<uint32_t>(v)); }

}  // namespace

void writeInventoryPrinter(CTransMessage& m, const InventoryPrinter& p) {
  m.writeString(p.queueUuid);
  m.writeWString(p.printerName);
  m.writeWString(p.shareName);
  m.writeWString(p.serverName);
  m.writeWString(p.driverName);
  m.writeWString(p.location);
  m.writeWString(p.comment);
  m.writeWString(p.portMonitor);
  m.writeWString(p.portName);
  m.writeWString(p.printerAddress);
  m.writeString(p.resolvedAddress);
  m.writeWString(p.lprQueueName);
  m.writeShort(p.portNumber);
  m.writeWString(p.snmpCommunity);
  m.writeByte(p.snmpIndex);
}

void writeRedundancyJob(CTransMessage& m, const RedundancyJob& j) {
  m.writeWString(j.userName);
  m.writeWString(j.domain);
  m.writeWString(j.documentName);
  m.writeString(j.clientUniqueId);
  m.writeString(j.queueUuid);
  m.writeString(j.driverPackage);
  m.writeString(j.configUuid);
  m.writeShort(j.clientMode);
  writeI32(m, j.osMajor);
  writeI32(m, j.osMinor);
  m.writeShort(j.servicePackMajor);
  m.writeShort(j.servicePackMinor);
  m.writeShort(j.processorArchitecture);
  m.writeWString(j.localeName);
  m.writeString(j.serverJobUuid);
  m.writeShort(j.totalPages);
  writeI32(m, j.dataSize);
  m.writeShort(j.paperSize);
  m.writeByte(j.duplex);
  m.writeByte(j.colour);
  // A constant zero fills a place for which RedundancyJob has no field. Without it the reader
  // would take printedTime for this value.
  writeI32(m, 0);
  writeI32(m, j.printedTime);
  writeI32(m, j.finishedTime);
  m.writeByte(j.productType);
  m.writeByte(j.followPrintOutcome);
  m.writeString(j.followPrintQueueUuid);
}

// The oid is not written, so the receiver has to match values to counters by other means. A
// reading of 70000 goes out as 4464, which is 70000 - 65536.
void writeSnmpValue(CTransMessage& m, const SnmpValue& v) {
  m.writeShort(v.kind);
  m.writeShort(static_cast<uint16_t>(v.reading));  // the wire keeps the low 16 bits
  m.writeString(v.text);
}

void writePrinterJobInfo(CTransMessage& m, const PrinterJobInfo& j) {
  writeI32(m, j.watcherFlag);
  writeI32(m, j.osMajor);
  writeI32(m, j.osMinor);
  m.writeShort(j.servicePackMajor);
  m.writeShort(j.servicePackMinor);
  m.writeShort(j.processorArchitecture);
  // Colour and duplex are shorts in this record but bytes in writeRedundancyJob, so the two
  // layouts cannot share a helper.
  m.writeShort(j.colour);
  m.writeShort(j.copies);
  m.writeShort(j.duplex);
  m.writeShort(j.paperSize);
  m.writeWString(j.printerName);
  m.writeShort(j.totalPages);
  // The list holds pointers because an initializer list of strings would copy each one. Its order
  // is the wire order.
  for (const std::u16string* text : {&j.userName, &j.domain, &j.documentName, &j.driverName, &j.machineName,
                                     &j.notifyName, &j.shareName, &j.serverName, &j.location, &j.comment,
                                     &j.portMonitor, &j.portName, &j.printerAddress, &j.resolvedAddress,
                                     &j.lprQueueName})
    m.writeWString(*text);
  m.writeShort(j.portNumber);
  m.writeWString(j.snmpCommunity);
  m.writeByte(j.snmpIndex);
  m.writeByte(j.productType);
  writeI32(m, j.jobSize);
}

bool readFollowPrintPrinter(CTransMessage& m, FollowPrintPrinter& r) {
  if (m.readByte() == 0) return false;
  r.printerId = m.readString();
  r.printerIp = m.readWString();
  r.printerLocation = m.readWString();
  r.printerLPRPort = m.readWString();
  r.printerModel = m.readWString();
  r.printerName = m.readWString();
  r.printerNetPort = m.readShort();
  r.queueId = m.readString();
  r.extraText2 = m.readWString();  // the wire has the second text first
  r.extraText1 = m.readWString();
  r.sessionId = m.readInt();
  r.queueUuid = m.readString();
  r.printerComment = m.readWString();
  return true;
}

}  // namespace trans
