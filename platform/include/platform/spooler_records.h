// The records the spooler and its clients exchange, and their wire form.
#pragma once

#include <platform/wire.h>
#include <wintypes.h>

#include <string>

namespace platform::spooler {

struct PrinterRecord {
  std::u16string name;  // as the key is spelled
  std::u16string shareName;
  std::u16string portName;
  std::u16string driverName;
  std::u16string comment;
  std::u16string location;
  std::u16string sepFile;
  std::u16string printProcessor = u"winprint";
  std::u16string datatype = u"RAW";
  std::u16string parameters;
  DWORD attributes = 0;
  DWORD priority = 1;
  DWORD defaultPriority = 0;
  DWORD startTime = 0;
  DWORD untilTime = 0;
  DWORD status = 0;
  DWORD deviceNotSelectedTimeout = 15000;
  DWORD transmissionRetryTimeout = 45000;
  Bytes devMode;             // the printer's global default DEVMODEW, may be empty
  Bytes securityDescriptor;  // self-relative, may be empty
};

// The record's fields on the wire between the spooler and its clients, in
// PRINTER_INFO_2W order plus the level-5 time-outs.
void writePrinterFields(WireWriter& w, const PrinterRecord& record);
PrinterRecord readPrinterFields(WireReader& r);

}  // namespace platform::spooler
