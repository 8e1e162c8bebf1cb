/*
 * Pins down the byte formats that carry a print job: the blob made from a PRINTER_INFO_2W and a
 * JOB_INFO_2W, the message that wraps such a blob, and the length-prefixed text fields of the pipe
 * codec. Tests encode known values, check sizes and offsets against literal numbers, then decode
 * and compare. Others feed cut or altered bytes and expect a refusal. A change of layout therefore
 * fails here even if encoder and decoder still agree with each other.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "common/pipe_codec.h"
#include "common/print_job_message.h"
#include "common/printer_job_blob.h"

namespace {

// Serializes in two passes: a call without a buffer reports the size, and the second fills a
// buffer of exactly that size.
std::vector<uint8_t> blobOf(const PRINTER_INFO_2W& printer, const JOB_INFO_2W& job) {
  DWORD size = 0;
  serializePrinterJobInfo(&printer, &job, nullptr, 0, &size);
  std::vector<uint8_t> blob(size);
  serializePrinterJobInfo(&printer, &job, blob.data(), size, &size);
  return blob;
}

// A printer and a job as the spooler reports them, every field set.
struct SpoolerInfo {
  std::u16string texts[21];
  DEVMODEW devMode{};
  PRINTER_INFO_2W printer{};
  JOB_INFO_2W job{};

  SpoolerInfo() {
    // Gives "textA" to "textK" to the printer and "textL" to "textU" to the job. Every text
    // differs, so two swapped fields cannot pass unnoticed.
    for (int i = 0; i < 21; ++i) texts[i] = u"text" + std::u16string(1, static_cast<char16_t>(u'A' + i));
    LPWSTR* printerTexts[] = {&printer.pServerName, &printer.pPrinterName, &printer.pShareName, &printer.pPortName,
                              &printer.pDriverName, &printer.pComment,     &printer.pLocation,  &printer.pSepFile,
                              &printer.pPrintProcessor, &printer.pDatatype, &printer.pParameters};
    LPWSTR* jobTexts[] = {&job.pPrinterName, &job.pMachineName,    &job.pUserName,   &job.pDocument,
                          &job.pNotifyName,  &job.pDatatype,       &job.pPrintProcessor, &job.pParameters,
                          &job.pDriverName,  &job.pStatus};
    for (int i = 0; i < 11; ++i) *printerTexts[i] = texts[i].data();
    for (int i = 0; i < 10; ++i) *jobTexts[i] = texts[11 + i].data();
    const std::u16string form = u"A form name of 31 characters...";  // fills the field but its NUL
    // Copies 31 units without the NUL; the 32nd unit of dmFormName is still zero from the
    // initialization of devMode.
    std::memcpy(devMode.dmFormName, form.data(), form.size() * 2);
    std::memcpy(devMode.dmDeviceName, u"Printer", 16);
    devMode.dmSize = sizeof(DEVMODEW);
    // Claims 1200 bytes of private data although none follow the structure, so a serializer that
    // went by this number would read past it.
    devMode.dmDriverExtra = 1200;
    devMode.dmCopies = 3;
    devMode.dmNup = 4;
    devMode.dmPanningHeight = 0xabcdef;
    devMode.dmCollate = -1;
    devMode.dmLogPixels = 96;
    printer.pDevMode = &devMode;
    printer.Attributes = 0x240;
    printer.AveragePPM = 17;
    job.JobId = 42;
    job.TotalPages = 3;
    job.PagesPrinted = 1;
    // The members are year, month, day of week, day, hour, minute, second and milliseconds:
    // Monday, 21 December 2026, 12:30:59.999.
    job.Submitted = {2026, 12, 1, 21, 12, 30, 59, 999};
  }
};

TEST(PrinterJobBlob, RoundTripsEveryField) {
  SpoolerInfo info;
  const auto blob = blobOf(info.printer, info.job);
  size_t textBytes = 0;
  for (auto& t : info.texts) textBytes += 2 * (t.size() + 1);
  // 390 bytes are the 21 four-byte lengths, 84 in all, and 306 bytes of numbers and DEVMODE data.
  // Each text here adds 12 bytes, five letters and a NUL in two bytes each, which makes 642.
  EXPECT_EQ(blob.size(), 390 + textBytes);

  PrinterJobInfo decoded;
  ASSERT_TRUE(deserializePrinterJobInfo(&decoded, blob.data(), static_cast<DWORD>(blob.size())));
  EXPECT_EQ(std::u16string(decoded.printer.pServerName), u"textA");
  EXPECT_EQ(std::u16string(decoded.printer.pParameters), u"textK");
  EXPECT_EQ(std::u16string(decoded.job.pPrinterName), u"textL");
  EXPECT_EQ(std::u16string(decoded.job.pStatus), u"textU");
  // The job was given no DEVMODE of its own. The blob carries one, and after decoding both
  // structures point to it.
  EXPECT_EQ(decoded.job.pDevMode, decoded.printer.pDevMode);
  EXPECT_EQ(decoded.printer.pDevMode->dmCopies, 3);
  EXPECT_EQ(decoded.printer.pDevMode->dmNup, 4u);
  EXPECT_EQ(decoded.printer.pDevMode->dmCollate, -1);
  EXPECT_EQ(decoded.printer.pDevMode->dmDriverExtra, 1200);  // kept, though no private data is carried
  EXPECT_EQ(decoded.printer.pDevMode->dmLogPixels, 0);       // not carried
  EXPECT_EQ(std::u16string(decoded.printer.pDevMode->dmFormName), u"A form name of 31 characters...");
  EXPECT_EQ(decoded.job.Submitted.wMilliseconds, 999);
  EXPECT_EQ(decoded.job.TotalPages, 3u);
  // Decoding and encoding again gives the same bytes.
  EXPECT_EQ(decoded.toBlob(), blob);
}

TEST(PrinterJobBlob, FixedBlockIsLaidOutAsTheFormatSays) {
  SpoolerInfo info;
  const auto blob = blobOf(info.printer, info.job);
  size_t block = 0;
  // The fixed block starts behind the eleven printer texts. Each takes 4 bytes of length and 12 of
  // text, so it begins at byte 176.
  for (int i = 0; i < 11; ++i) block += 4 + 2 * (info.texts[i].size() + 1);
  auto u32At = [&](size_t offset) {
    uint32_t v;
    // Copied rather than read through a cast pointer, because a field may be unaligned: JobId lies
    // at 176 + 250 = 426.
    std::memcpy(&v, blob.data() + block + offset, 4);
    return v;
  };
  EXPECT_EQ(u32At(0), 0x240u);          // Attributes
  EXPECT_EQ(u32At(28), 17u);            // AveragePPM
  EXPECT_EQ(u32At(44 + 3 * 4), 4u);     // dmDisplayFlags, the storage of dmNup
  EXPECT_EQ(u32At(44 + 12 * 4), 0xabcdefu);  // dmPanningHeight
  // The 16-bit members start at 96 and dmCopies is at index 5 among them. The low byte comes
  // first, so this byte alone holds the 3.
  EXPECT_EQ(blob[block + 96 + 5 * 2], 3);    // dmCopies among the 16-bit members
  EXPECT_EQ(blob[block + 122], 'P');         // dmDeviceName
  EXPECT_EQ(u32At(250), 42u);                // JobId
  EXPECT_EQ(u32At(274), 3u);                 // TotalPages
}

TEST(PrinterJobBlob, NullAndEmptyTextsDifferAndNullDevModeIsZeros) {
  PRINTER_INFO_2W printer{};
  JOB_INFO_2W job{};
  EXPECT_EQ(blobOf(printer, job).size(), 390u);  // every text null
  WCHAR empty[] = u"";
  job.pDocument = empty;
  const auto blob = blobOf(printer, job);
  // An empty text adds its two-byte NUL, while a null one adds nothing beyond its length field.
  // That difference is how the decoder tells them apart.
  EXPECT_EQ(blob.size(), 392u);
  PrinterJobInfo decoded;
  ASSERT_TRUE(deserializePrinterJobInfo(&decoded, blob.data(), static_cast<DWORD>(blob.size())));
  EXPECT_EQ(decoded.job.pUserName, nullptr);
  ASSERT_NE(decoded.job.pDocument, nullptr);
  EXPECT_EQ(decoded.job.pDocument[0], 0);
  // A null DEVMODE does not come back as null: the decoded record points to a structure filled
  // with zeros.
  DEVMODEW zero{};
  ASSERT_NE(decoded.printer.pDevMode, nullptr);
  EXPECT_EQ(std::memcmp(decoded.printer.pDevMode, &zero, sizeof zero), 0);
}

TEST(PrinterJobBlob, WritesNothingUntilTheCapacityHoldsIt) {
  SpoolerInfo info;
  DWORD size = 0;
  serializePrinterJobInfo(&info.printer, &info.job, nullptr, 0, &size);
  // The 0xee filling makes any stray write visible when the capacity is one byte too small.
  std::vector<uint8_t> buffer(size, 0xee);
  DWORD reported = 0;
  serializePrinterJobInfo(&info.printer, &info.job, buffer.data(), size - 1, &reported);
  EXPECT_EQ(reported, size);
  EXPECT_EQ(buffer, std::vector<uint8_t>(size, 0xee));
  reported = 7;
  serializePrinterJobInfo(&info.printer, &info.job, buffer.data(), size, &reported);
  EXPECT_EQ(reported, 7u);  // left alone on success
  EXPECT_EQ(buffer, blobOf(info.printer, info.job));
}

TEST(PrinterJobBlob, MalformedBlobsAreRefusedAndLeaveTheRecordCleared) {
  SpoolerInfo info;
  const auto good = blobOf(info.printer, info.job);
  // The blob opens with the byte length of the first text, which is 12 for "textA".
  auto withFirstLength = [&](uint32_t length) {
    auto b = good;
    std::memcpy(b.data(), &length, 4);
    return b;
  };
  auto withoutNul = good;
  // Skips the 4 length bytes and five two-byte letters to reach the NUL, turning it into an
  // ordinary character without changing the length.
  withoutNul[4 + 10] = 'x';  // the NUL unit of "textA"
  const std::vector<std::vector<uint8_t>> bad = {
      withFirstLength(11),                                   // odd length
      withFirstLength(0x7fffffff),                           // past the end
      withoutNul,                                            // no NUL
      std::vector<uint8_t>(good.begin(), good.end() - 1),    // last text cut
      std::vector<uint8_t>(good.begin(), good.begin() + 200),  // fixed block cut
  };
  for (size_t i = 0; i < bad.size(); ++i) {
    // Starts from a filled record, so the null pointers afterwards show that the failed call
    // cleared it.
    PrinterJobInfo record = PrinterJobInfo::copyOf(info.printer, info.job);
    EXPECT_FALSE(deserializePrinterJobInfo(&record, bad[i].data(), static_cast<DWORD>(bad[i].size()))) << i;
    EXPECT_EQ(record.printer.pPrinterName, nullptr) << i;
    EXPECT_EQ(record.printer.pDevMode, nullptr) << i;
  }
  auto trailing = good;
  trailing.push_back(0x55);  // bytes after the blob are ignored
  PrinterJobInfo record;
  EXPECT_TRUE(deserializePrinterJobInfo(&record, trailing.data(), static_cast<DWORD>(trailing.size())));
}

TEST(PrintJobMessage, RoundTripsBothTypesAndRefusesACutMessage) {
  SpoolerInfo info;
  PrintJobMessage m;
  m.serverJobUuid = "5c9d1c3e-0000-4000-8000-000000000001";
  m.checkResult = -1;
  m.spoolerJobId = 42;
  m.userDomain = u"WORKGROUP";
  m.sessionId = 2;
  m.logonIdLow = 0x1234;
  m.logonIdHigh = 1;
  m.spoolFilePath = u"C:\\Windows\\System32\\spool\\PRINTERS\\Vmr1A.tmp";
  m.clientAddress = "10.1.2.3";
  m.blob = blobOf(info.printer, info.job);
  for (auto type : {MESSAGE_TYPE_PRINT_JOB, MESSAGE_TYPE_PRINT_JOB_CHECKED}) {
    const auto bytes = encodePrintJobMessage(type, m);
    // The type is the first four bytes of the message. The decoder is handed the type separately
    // and gets only the bytes after it.
    uint32_t writtenType;
    std::memcpy(&writtenType, bytes.data(), 4);
    EXPECT_EQ(writtenType, type);
    auto decoded = decodePrintJobMessage(type, bytes.data() + 4, bytes.size() - 4);
    ASSERT_TRUE(decoded);
    // jobText is not assigned above, yet it arrives as "a".
    EXPECT_EQ(decoded->jobText, "a");
    EXPECT_EQ(decoded->userDomain, u"WORKGROUP");
    EXPECT_EQ(decoded->spoolFilePath, m.spoolFilePath);
    EXPECT_EQ(decoded->clientAddress, "10.1.2.3");
    EXPECT_EQ(decoded->blob, m.blob);
    // The job UUID and the check result are compared only for the checked type.
    if (type == MESSAGE_TYPE_PRINT_JOB_CHECKED) {
      EXPECT_EQ(decoded->serverJobUuid, m.serverJobUuid);
      EXPECT_EQ(decoded->checkResult, -1);
    }
    // Cut inside the spool file path: unreadable.
    EXPECT_FALSE(decodePrintJobMessage(type, bytes.data() + 4, 60));
  }
}

}  // namespace

namespace {

TEST(PipeCodec, TextFieldsCountTheirNul) {
  pipecodec::PipeWriter w;
  w.wide(u"ab").narrow("xyz");
  // The lengths count bytes, not characters, low byte first: "ab" and its NUL are three units of
  // two bytes, so 6, and "xyz" with its NUL is 4.
  const std::vector<uint8_t> expected = {6, 0, 0, 0, 'a', 0, 'b', 0, 0, 0, 4, 0, 0, 0, 'x', 'y', 'z', 0};
  EXPECT_EQ(w.data(), expected);
  pipecodec::PipeReader r(w.data());
  EXPECT_EQ(r.wide(), u"ab");
  EXPECT_EQ(r.narrow(), "xyz");
  EXPECT_EQ(r.remaining(), 0u);
}

TEST(PipeCodec, ATextIsTakenWithinItsLength) {
  // Length 4 covers "ab" without a NUL; the next field must not be read into it.
  const std::vector<uint8_t> bytes = {4, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0, 0, 0};
  pipecodec::PipeReader r(bytes);
  EXPECT_EQ(r.wide(), u"ab");
  // Of the 12 bytes, 4 were the length and 4 the text; the missing NUL does not make the reader
  // run on into the rest.
  EXPECT_EQ(r.remaining(), 4u);
  const std::vector<uint8_t> pastTheEnd = {9, 0, 0, 0, 'a', 0};
  pipecodec::PipeReader cut(pastTheEnd);
  // The length says 9 but two bytes are left. The reader throws instead of returning a shortened
  // text.
  EXPECT_THROW(cut.narrow(), pipecodec::PipeFieldError);
}

}  // namespace
