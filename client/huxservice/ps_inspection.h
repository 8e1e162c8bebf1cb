// The text inspection of a held job's data file for the server's page
// question (command 34 without the analyse flag): whether the file is
// PostScript, how many copies its setup asks for and how many pages its
// structuring comments count, within a time limit.
//
// One pass over the file; each scan goes on where the one before stopped:
//   header  lines while a budget of 1024 characters lasts (a line longer
//           than 256 characters, a budget under 14 or the end stops it);
//           PostScript when a line starts "%!PS-Adobe-3.0";
//   copies  from "%%BeginSetup" to "%%EndSetup", the digits of the last
//           "%%BeginNonPPDFeature: NumCopies N" (a file without
//           "%%BeginSetup" is read to its end here and counts no pages);
//   pages   the "%%Page:" lines, or when there are none the
//           "%%PageTrailer" lines.
// Copies default to 1 for a file with pages. The time is checked at every
// 100th line of the copies scan and every 100000th of the pages scan;
// once more whole seconds than the limit have passed, the scans stop and
// no pages are reported.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>

namespace client {

struct PsJobInfo {
  int32_t copies = 0;
  int32_t pages = 0;
  uint8_t isPostScript = 0;
  uint8_t timeLimitReached = 0;
  uint64_t timeLimitSeconds = 0;
};

// Whole seconds of a steady clock; tests give one of their own.
using SecondsClock = std::function<uint64_t()>;
uint64_t steadySeconds();

// A file that cannot be opened reads as not PostScript. A negative time
// limit sets none.
PsJobInfo inspectPostScriptJob(const std::u16string& dataFilePath, int32_t timeLimitSeconds,
                               const SecondsClock& clock = steadySeconds);
PsJobInfo analysePostScriptStream(std::istream& job, uint64_t timeLimitSeconds,
                                  const SecondsClock& clock = steadySeconds);

// One line of text (its line break and a carriage return before it
// dropped) cut to `limit` characters, the rest of it skipped; the line's
// whole length in *length. False at the end of the stream.
bool readBoundedLine(std::istream& in, std::string& line, size_t limit, size_t* length = nullptr);

// A read-only text stream over a Windows file, with a 1024-byte buffer.
class FileTextStream : public std::istream {
 public:
  explicit FileTextStream(const std::u16string& path);
  ~FileTextStream() override;
  bool isOpen() const;

 private:
  class Buffer;
  std::unique_ptr<Buffer> buffer_;
};

}  // namespace client
