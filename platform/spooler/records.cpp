/*
 * Turns printer and driver records into message fields and back. Each write function has a
 * matching read function, and the two agree only through the order and width of their calls, since
 * no field name or number is passed along. A field added, dropped or moved on one side must be
 * changed in the same place on the other. Driver records also carry two lists of texts, handled by
 * a pair of local helpers that put a count before the texts.
 */
#include <platform/spooler_records.h>

namespace platform::spooler {

void writePrinterFields(WireWriter& w, const PrinterRecord& r) {
  w.text(r.name).text(r.shareName).text(r.portName).text(r.driverName).text(r.comment).text(r.location);
  w.text(r.sepFile).text(r.printProcessor).text(r.datatype).text(r.parameters);
  // Six numbers of the same width follow one another here, so swapping two of them in only one of
  // the functions would raise no error and would just exchange their values.
  w.u32(r.attributes).u32(r.priority).u32(r.defaultPriority).u32(r.startTime).u32(r.untilTime).u32(r.status);
  w.u32(r.deviceNotSelectedTimeout).u32(r.transmissionRetryTimeout);
  w.blob(r.devMode).blob(r.securityDescriptor).u32(r.jobCount);
}

PrinterRecord readPrinterFields(WireReader& rd) {
  PrinterRecord r;
  // One statement per field fixes the order of the reads. Passing the same calls as arguments of a
  // single function call would leave their order to the compiler.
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
  r.jobCount = rd.u32();
  return r;
}

namespace {

void writeTexts(WireWriter& w, const std::vector<std::u16string>& texts) {
  // An empty list is just a count of zero.
  w.u32(static_cast<uint32_t>(texts.size()));
  for (const auto& t : texts) w.text(t);
}

std::vector<std::u16string> readTexts(WireReader& r) {
  const uint32_t n = r.u32();
  // Checks the count before the vector is sized by it, so a bad count can't cause a huge
  // allocation. One text is allowed for every four bytes left: with 40 bytes, 10 texts pass and 11
  // throw. Dividing also avoids the 32-bit wrap of n * 4, which would turn 0x40000000 into 0.
  if (n > r.remaining() / 4) throw WireError("text list past the end of the message");
  std::vector<std::u16string> texts(n);
  for (auto& t : texts) t = r.text();
  return texts;
}

}  // namespace

void writeDriverFields(WireWriter& w, const DriverRecord& d) {
  w.text(d.name).text(d.environment).u32(d.version).text(d.driverFile).text(d.dataFile).text(d.configFile);
  w.text(d.helpFile);
  // The list sits between single fields, so its count must be right for the monitor name after it
  // to be found.
  writeTexts(w, d.dependentFiles);
  w.text(d.monitorName).text(d.defaultDatatype);
  writeTexts(w, d.previousNames);
  w.u64(d.driverDate).u64(d.driverVersion).text(d.manufacturer).text(d.oemUrl).text(d.hardwareId).text(d.provider);
}

DriverRecord readDriverFields(WireReader& r) {
  DriverRecord d;
  d.name = r.text();
  d.environment = r.text();
  d.version = r.u32();
  d.driverFile = r.text();
  d.dataFile = r.text();
  d.configFile = r.text();
  d.helpFile = r.text();
  d.dependentFiles = readTexts(r);
  d.monitorName = r.text();
  d.defaultDatatype = r.text();
  d.previousNames = readTexts(r);
  d.driverDate = r.u64();
  d.driverVersion = r.u64();
  d.manufacturer = r.text();
  d.oemUrl = r.text();
  d.hardwareId = r.text();
  d.provider = r.text();
  return d;
}

}  // namespace platform::spooler
