// The job-information blob: a printer's and a job's spooler information
// (PRINTER_INFO_2W, JOB_INFO_2W and the fixed part of the printer's
// DEVMODEW) serialised without a header. The port monitors write it at the
// end of each job hand-over; the service reads it and also keeps its jobs'
// spooler information in this form.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

// One printer's and one job's spooler information. It owns every text and
// the one DEVMODEW that the two structures point to; the job's pDevMode is
// the printer's. Both security descriptors are always null.
struct PrinterJobInfo {
  PRINTER_INFO_2W printer{};
  JOB_INFO_2W job{};

  PrinterJobInfo() = default;
  ~PrinterJobInfo();
  PrinterJobInfo(const PrinterJobInfo& other);
  PrinterJobInfo& operator=(const PrinterJobInfo& other);
  PrinterJobInfo(PrinterJobInfo&& other) noexcept;
  PrinterJobInfo& operator=(PrinterJobInfo&& other) noexcept;

  // A record that owns copies of what the two structures point to.
  static PrinterJobInfo copyOf(const PRINTER_INFO_2W& printer, const JOB_INFO_2W& job);
  // The blob of this record.
  std::vector<uint8_t> toBlob() const;
};

// Frees every text and the DEVMODEW, then zeroes every member.
void clearPrinterJobInfo(PrinterJobInfo* record);
// The same, for an owner that is done with the record.
void releasePrinterJobInfo(PrinterJobInfo* record);

// Writes the blob of the printer and the job into the buffer when the
// capacity holds it; otherwise stores its size in *requiredSize and writes
// nothing. Callers ask with a null buffer and capacity 0 first.
void serializePrinterJobInfo(const PRINTER_INFO_2W* printer, const JOB_INFO_2W* job, BYTE* buffer, DWORD capacity,
                             DWORD* requiredSize);

// Clears the record and fills it from the blob. A malformed blob (a length
// past the end, an odd text length, a text without its NUL, a short fixed
// block) gives false and a cleared record. Bytes after the blob are ignored.
bool deserializePrinterJobInfo(PrinterJobInfo* record, const BYTE* blob, DWORD size);
