/*
 * Turns a job record into wire fields and back, with the reader taking the fields in exactly the
 * order the writer put them. The request holds no field names, so a field added, dropped or moved
 * in one function needs the same change in the other.
 */
#include <platform/spooler_jobs.h>

namespace platform::spooler {

void writeJobFields(WireWriter& w, const JobRecord& j) {
  w.u32(j.id).text(j.printerName).text(j.machineName).text(j.userName).text(j.document).text(j.notifyName);
  w.text(j.datatype).text(j.printProcessor).text(j.parameters).text(j.driverName).blob(j.devMode);
  w.u32(j.status).u32(j.priority).u32(j.position).u32(j.startTime).u32(j.untilTime).u32(j.totalPages).u32(j.size);
  // The submission time travels as its raw memory, so both ends must agree on the structure's size
  // and layout.
  w.raw(&j.submitted, sizeof j.submitted);
  w.u32(j.time).u32(j.pagesPrinted);
}

JobRecord readJobFields(WireReader& r) {
  JobRecord j;
  j.id = r.u32();
  j.printerName = r.text();
  j.machineName = r.text();
  j.userName = r.text();
  j.document = r.text();
  j.notifyName = r.text();
  j.datatype = r.text();
  j.printProcessor = r.text();
  j.parameters = r.text();
  j.driverName = r.text();
  j.devMode = r.blob();
  j.status = r.u32();
  j.priority = r.u32();
  j.position = r.u32();
  j.startTime = r.u32();
  j.untilTime = r.u32();
  j.totalPages = r.u32();
  j.size = r.u32();
  // Copied out of the reader's bytes, which need not be aligned for the structure.
  std::memcpy(&j.submitted, r.take(sizeof j.submitted), sizeof j.submitted);
  j.time = r.u32();
  j.pagesPrinted = r.u32();
  return j;
}

}  // namespace platform::spooler
