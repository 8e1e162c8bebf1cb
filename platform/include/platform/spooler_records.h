// The records the spooler and its clients exchange, and their wire form.
#pragma once

#include <platform/wire.h>
#include <wintypes.h>

#include <string>
#include <vector>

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
  DWORD jobCount = 0;        // the printer's jobs when the spooler reports it; not stored
};

// A printer driver as the spooler keeps it: file names are bare, in the
// driver folder of the environment's version 3.
struct DriverRecord {
  std::u16string name;
  std::u16string environment;  // as the spooler spells it, e.g. "Windows x64"
  DWORD version = 3;
  std::u16string driverFile;
  std::u16string dataFile;
  std::u16string configFile;
  std::u16string helpFile;
  std::vector<std::u16string> dependentFiles;
  std::u16string monitorName;
  std::u16string defaultDatatype;
  std::vector<std::u16string> previousNames;
  uint64_t driverDate = 0;     // FILETIME
  uint64_t driverVersion = 0;
  std::u16string manufacturer;
  std::u16string oemUrl;
  std::u16string hardwareId;
  std::u16string provider;
};

void writeDriverFields(WireWriter& w, const DriverRecord& record);
DriverRecord readDriverFields(WireReader& r);

// The record's fields on the wire between the spooler and its clients, in
// PRINTER_INFO_2W order plus the level-5 time-outs.
void writePrinterFields(WireWriter& w, const PrinterRecord& record);
PrinterRecord readPrinterFields(WireReader& r);

}  // namespace platform::spooler
