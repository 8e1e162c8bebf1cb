/*
 * Packs a PRINTER_INFO_2W and a JOB_INFO_2W, whose texts are scattered pointers, into one flat
 * blob and rebuilds them from it. The layout is the printer's texts, a fixed block of numbers and
 * DEVMODE fields, then the job's texts. Sizing, writing, reading and freeing walk the same two
 * member tables, so the order of the tables is part of the format. PrinterJobInfo owns what
 * decoding allocates; it copies by encoding and decoding again, and moves by handing its pointers
 * over.
 */
#include "common/printer_job_blob.h"

#include <cstring>
#include <stdexcept>

namespace {

constexpr LPWSTR PRINTER_INFO_2W::*kPrinterTexts[] = {
    &PRINTER_INFO_2W::pServerName, &PRINTER_INFO_2W::pPrinterName,    &PRINTER_INFO_2W::pShareName,
    &PRINTER_INFO_2W::pPortName,   &PRINTER_INFO_2W::pDriverName,     &PRINTER_INFO_2W::pComment,
    &PRINTER_INFO_2W::pLocation,   &PRINTER_INFO_2W::pSepFile,        &PRINTER_INFO_2W::pPrintProcessor,
    &PRINTER_INFO_2W::pDatatype,   &PRINTER_INFO_2W::pParameters,
};

constexpr LPWSTR JOB_INFO_2W::*kJobTexts[] = {
    &JOB_INFO_2W::pPrinterName,    &JOB_INFO_2W::pMachineName, &JOB_INFO_2W::pUserName, &JOB_INFO_2W::pDocument,
    &JOB_INFO_2W::pNotifyName,     &JOB_INFO_2W::pDatatype,    &JOB_INFO_2W::pPrintProcessor,
    &JOB_INFO_2W::pParameters,     &JOB_INFO_2W::pDriverName,  &JOB_INFO_2W::pStatus,
};

// The bytes writeFixedBlock puts out: 32 printer numbers, 8 + 4 + 52 + 26 DEVMODE numbers, 64 + 64
// for the two names, 40 job numbers and 16 for the submission time. It must be changed with that
// function, as the buffer is sized from it.
constexpr size_t kFixedBlockSize = 306;

size_t textLength(const WCHAR* text) {
  size_t n = 0;
  if (text)
    while (text[n]) ++n;
  return n;
}

// Bytes of the text with its terminator: "Hi" gives 2 * (2 + 1) = 6. An empty text gives 2 and a
// null pointer 0, so the two stay distinct in the blob.
uint32_t textFieldSize(const WCHAR* text) {
  return text ? static_cast<uint32_t>(2 * (textLength(text) + 1)) : 0;
}

// Writes without a bounds check; serializePrinterJobInfo compares the capacity with the full size
// before it creates one.
class BlobWriter {
 public:
  explicit BlobWriter(BYTE* out) : out_(out) {}
  void u16(uint16_t v) { put(&v, 2); }
  void u32(uint32_t v) { put(&v, 4); }
  void put(const void* data, size_t size) {
    std::memcpy(out_, data, size);
    out_ += size;
  }
  void text(const WCHAR* text) {
    const uint32_t size = textFieldSize(text);
    u32(size);
    if (text) put(text, size);
  }

 private:
  BYTE* out_;
};

class BlobReader {
 public:
  BlobReader(const BYTE* data, size_t size) : data_(data), size_(size) {}
  const BYTE* take(size_t n) {
    // pos_ never passes size_, so this subtraction cannot wrap, as the sum pos_ + n could for a
    // huge n.
    if (n > size_ - pos_) throw std::length_error("blob field past its end");
    const BYTE* p = data_ + pos_;
    pos_ += n;
    return p;
  }
  uint16_t u16() {
    uint16_t v;
    // Copied bytewise because texts of varying length come before, so a number may lie at an
    // unaligned address.
    std::memcpy(&v, take(2), 2);
    return v;
  }
  uint32_t u32() {
    uint32_t v;
    std::memcpy(&v, take(4), 4);
    return v;
  }
  // A blob text: null for length 0, else an allocation of the stated bytes
  // that must be whole UTF-16 units ending in a NUL unit.
  WCHAR* text() {
    const uint32_t size = u32();
    if (size == 0) return nullptr;
    if (size % 2 != 0) throw std::length_error("odd text length");
    // Taken before the allocation, so a length larger than the rest of the blob fails without
    // reserving memory for it.
    const BYTE* p = take(size);
    auto* text = new WCHAR[size / 2];
    std::memcpy(text, p, size);
    if (text[size / 2 - 1] != 0) {
      // No record owns this array yet, so it has to be freed before the exception leaves.
      delete[] text;
      throw std::length_error("text without its NUL");
    }
    return text;
  }

 private:
  const BYTE* data_;
  size_t size_;
  size_t pos_ = 0;
};

void writeFixedBlock(BlobWriter& w, const PRINTER_INFO_2W& p, const JOB_INFO_2W& j) {
  for (DWORD v : {p.Attributes, p.Priority, p.DefaultPriority, p.StartTime, p.UntilTime, p.Status, p.cJobs,
                  p.AveragePPM})
    w.u32(v);
  // Only the printer's DEVMODE is written, not the job's. Without one, zeros take its place and
  // the block keeps its fixed length.
  DEVMODEW zero{};
  const DEVMODEW& d = p.pDevMode ? *p.pDevMode : zero;
  for (WORD v : {d.dmSpecVersion, d.dmDriverVersion, d.dmSize, d.dmDriverExtra}) w.u16(v);
  w.u32(d.dmFields);
  for (DWORD v : {d.dmBitsPerPel, d.dmPelsWidth, d.dmPelsHeight, d.dmDisplayFlags, d.dmDisplayFrequency,
                  d.dmICMMethod, d.dmICMIntent, d.dmMediaType, d.dmDitherType, d.dmReserved1, d.dmReserved2,
                  d.dmPanningWidth, d.dmPanningHeight})
    w.u32(v);
  for (short v : {d.dmOrientation, d.dmPaperSize, d.dmPaperLength, d.dmPaperWidth, d.dmScale, d.dmCopies,
                  d.dmDefaultSource, d.dmPrintQuality, d.dmColor, d.dmDuplex, d.dmYResolution, d.dmTTOption,
                  d.dmCollate})
    w.u16(static_cast<uint16_t>(v));
  w.put(d.dmDeviceName, sizeof d.dmDeviceName);
  w.put(d.dmFormName, sizeof d.dmFormName);
  for (DWORD v : {j.JobId, j.Status, j.Priority, j.Position, j.StartTime, j.UntilTime, j.TotalPages, j.Size, j.Time,
                  j.PagesPrinted})
    w.u32(v);
  for (WORD v : {j.Submitted.wYear, j.Submitted.wMonth, j.Submitted.wDayOfWeek, j.Submitted.wDay, j.Submitted.wHour,
                 j.Submitted.wMinute, j.Submitted.wSecond, j.Submitted.wMilliseconds})
    w.u16(v);
}

// Must read exactly the fields of writeFixedBlock, in the same order and widths.
void readFixedBlock(BlobReader& r, PRINTER_INFO_2W& p, JOB_INFO_2W& j, DEVMODEW& d) {
  for (DWORD* v : {&p.Attributes, &p.Priority, &p.DefaultPriority, &p.StartTime, &p.UntilTime, &p.Status, &p.cJobs,
                   &p.AveragePPM})
    *v = r.u32();
  for (WORD* v : {&d.dmSpecVersion, &d.dmDriverVersion, &d.dmSize, &d.dmDriverExtra}) *v = r.u16();
  d.dmFields = r.u32();
  for (DWORD* v : {&d.dmBitsPerPel, &d.dmPelsWidth, &d.dmPelsHeight, &d.dmDisplayFlags, &d.dmDisplayFrequency,
                   &d.dmICMMethod, &d.dmICMIntent, &d.dmMediaType, &d.dmDitherType, &d.dmReserved1, &d.dmReserved2,
                   &d.dmPanningWidth, &d.dmPanningHeight})
    *v = r.u32();
  // The signed values travel as 16 bits and come back with their sign: -1 is written as 0xFFFF and
  // read as -1.
  for (short* v : {&d.dmOrientation, &d.dmPaperSize, &d.dmPaperLength, &d.dmPaperWidth, &d.dmScale, &d.dmCopies,
                   &d.dmDefaultSource, &d.dmPrintQuality, &d.dmColor, &d.dmDuplex, &d.dmYResolution, &d.dmTTOption,
                   &d.dmCollate})
    *v = static_cast<short>(r.u16());
  std::memcpy(d.dmDeviceName, r.take(sizeof d.dmDeviceName), sizeof d.dmDeviceName);
  std::memcpy(d.dmFormName, r.take(sizeof d.dmFormName), sizeof d.dmFormName);
  for (DWORD* v : {&j.JobId, &j.Status, &j.Priority, &j.Position, &j.StartTime, &j.UntilTime, &j.TotalPages, &j.Size,
                   &j.Time, &j.PagesPrinted})
    *v = r.u32();
  for (WORD* v : {&j.Submitted.wYear, &j.Submitted.wMonth, &j.Submitted.wDayOfWeek, &j.Submitted.wDay,
                  &j.Submitted.wHour, &j.Submitted.wMinute, &j.Submitted.wSecond, &j.Submitted.wMilliseconds})
    *v = r.u16();
}

}  // namespace

// Meant to be called twice: first with no buffer to learn the size, then with one at least that
// large. With 21 null texts the size is 11 * 4 + 306 + 10 * 4 = 390. When the buffer is too small
// nothing is written; when it suffices, requiredSize is left as it was.
void serializePrinterJobInfo(const PRINTER_INFO_2W* printer, const JOB_INFO_2W* job, BYTE* buffer, DWORD capacity,
                             DWORD* requiredSize) {
  size_t size = 0;
  for (auto member : kPrinterTexts) size += 4 + textFieldSize(printer->*member);
  size += kFixedBlockSize;
  for (auto member : kJobTexts) size += 4 + textFieldSize(job->*member);
  if (capacity < size || !buffer) {
    if (requiredSize) *requiredSize = static_cast<DWORD>(size);
    return;
  }
  BlobWriter w(buffer);
  for (auto member : kPrinterTexts) w.text(printer->*member);
  writeFixedBlock(w, *printer, *job);
  for (auto member : kJobTexts) w.text(job->*member);
}

// Frees with delete[] and delete, so the record may hold only null pointers or those made by
// deserializePrinterJobInfo, not pointers into a spooler buffer.
void clearPrinterJobInfo(PrinterJobInfo* record) {
  for (auto member : kPrinterTexts) delete[] (record->printer.*member);
  for (auto member : kJobTexts) delete[] (record->job.*member);
  // The job's pDevMode is the same object, so it is deleted once, here. The resets below make a
  // second clear harmless.
  delete record->printer.pDevMode;
  record->printer = PRINTER_INFO_2W{};
  record->job = JOB_INFO_2W{};
}

void releasePrinterJobInfo(PrinterJobInfo* record) { clearPrinterJobInfo(record); }

bool deserializePrinterJobInfo(PrinterJobInfo* record, const BYTE* blob, DWORD size) {
  // Frees the previous contents, so the record must have been initialised before the call.
  clearPrinterJobInfo(record);
  // Stored in the record before reading starts, so that a failed decode frees it together with the
  // texts read so far.
  record->printer.pDevMode = new DEVMODEW{};
  try {
    // A null blob counts as empty, and its first text length already fails.
    BlobReader r(blob, blob ? size : 0);
    for (auto member : kPrinterTexts) record->printer.*member = r.text();
    readFixedBlock(r, record->printer, record->job, *record->printer.pDevMode);
    for (auto member : kJobTexts) record->job.*member = r.text();
  } catch (const std::length_error&) {
    clearPrinterJobInfo(record);
    return false;
  }
  // Shared, not copied: the job's pointer is valid only as long as the printer's.
  record->job.pDevMode = record->printer.pDevMode;
  record->printer.pSecurityDescriptor = nullptr;
  record->job.pSecurityDescriptor = nullptr;
  return true;
}

PrinterJobInfo::~PrinterJobInfo() { releasePrinterJobInfo(this); }

// A deep copy by way of the blob, so the result does not depend on the buffers behind printer and
// job.
PrinterJobInfo PrinterJobInfo::copyOf(const PRINTER_INFO_2W& printer, const JOB_INFO_2W& job) {
  DWORD size = 0;
  serializePrinterJobInfo(&printer, &job, nullptr, 0, &size);
  std::vector<uint8_t> blob(size);
  serializePrinterJobInfo(&printer, &job, blob.data(), size, &size);
  PrinterJobInfo record;
  deserializePrinterJobInfo(&record, blob.data(), static_cast<DWORD>(blob.size()));
  return record;
}

std::vector<uint8_t> PrinterJobInfo::toBlob() const {
  DWORD size = 0;
  serializePrinterJobInfo(&printer, &job, nullptr, 0, &size);
  std::vector<uint8_t> blob(size);
  serializePrinterJobInfo(&printer, &job, blob.data(), size, &size);
  return blob;
}

// Assignment clears this record first and so depends on its members starting out null.
PrinterJobInfo::PrinterJobInfo(const PrinterJobInfo& other) { *this = other; }

PrinterJobInfo& PrinterJobInfo::operator=(const PrinterJobInfo& other) {
  if (this != &other) {
    // The blob is complete before this record's old contents are freed.
    const auto blob = other.toBlob();
    deserializePrinterJobInfo(this, blob.data(), static_cast<DWORD>(blob.size()));
  }
  return *this;
}

// Takes the pointers without allocating; the source is emptied so that its destructor does not
// free them again.
PrinterJobInfo::PrinterJobInfo(PrinterJobInfo&& other) noexcept : printer(other.printer), job(other.job) {
  other.printer = PRINTER_INFO_2W{};
  other.job = JOB_INFO_2W{};
}

PrinterJobInfo& PrinterJobInfo::operator=(PrinterJobInfo&& other) noexcept {
  // For a self-move, the clear below would free the very pointers about to be taken.
  if (this != &other) {
    clearPrinterJobInfo(this);
    printer = other.printer;
    job = other.job;
    other.printer = PRINTER_INFO_2W{};
    other.job = JOB_INFO_2W{};
  }
  return *this;
}
