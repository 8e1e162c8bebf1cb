#include <platform/spooler_records.h>

namespace platform::spooler {

void writePrinterFields(WireWriter& w, const PrinterRecord& r) {
  w.text(r.name).text(r.shareName).text(r.portName).text(r.driverName).text(r.comment).text(r.location);
  w.text(r.sepFile).text(r.printProcessor).text(r.datatype).text(r.parameters);
  w.u32(r.attributes).u32(r.priority).u32(r.defaultPriority).u32(r.startTime).u32(r.untilTime).u32(r.status);
  w.u32(r.deviceNotSelectedTimeout).u32(r.transmissionRetryTimeout);
  w.blob(r.devMode).blob(r.securityDescriptor);
}

PrinterRecord readPrinterFields(WireReader& rd) {
  PrinterRecord r;
  r.name = rd.text();
  r.shareName = rd.text();
  r.portName = rd.text();
  r.driverName = rd.text();
  r.comment = rd.text();
  r.location = rd.text();
  r.sepFile = rd.text();
  r.printProcessor = rd.text();
  r.datatype = rd.text();
  r.parameters = rd.text();
  r.attributes = rd.u32();
  r.priority = rd.u32();
  r.defaultPriority = rd.u32();
  r.startTime = rd.u32();
  r.untilTime = rd.u32();
  r.status = rd.u32();
  r.deviceNotSelectedTimeout = rd.u32();
  r.transmissionRetryTimeout = rd.u32();
  r.devMode = rd.blob();
  r.securityDescriptor = rd.blob();
  return r;
}

}  // namespace platform::spooler
