/*
 * Finds the copies and pages of a PostScript job from its structuring comments in one forward
 * pass. The header check, the copies scan and the page count share the stream, each starting after
 * the line where the one before stopped, so their order matters. Results and the time-limit flag
 * gather in PsJobInfo; once the flag is set, the page count is given up. FileTextStream offers a
 * file as an ordinary istream, so the analysis works on other streams too.
 */
#include "client/huxservice/ps_inspection.h"

#include <boost/regex.hpp>

#include <array>
#include <limits>
#include <memory>
#include <streambuf>

#include "common/scoped_handle.h"

namespace client {
namespace {

constexpr size_t kHeaderBudget = 1024;
constexpr size_t kLongestHeaderLine = 256;
constexpr size_t kSmallestHeaderRest = 14;
constexpr size_t kLongestLine = 8192;  // enough for every comment the scans look for
constexpr uint64_t kCopiesCheckEvery = 100;
constexpr uint64_t kPagesCheckEvery = 100000;

const boost::regex& headerPattern() {
  static const boost::regex pattern("^%!PS-Adobe-3.0", boost::regex::perl);
  return pattern;
}

struct Patterns {
  boost::regex beginSetup{"^%%BeginSetup", boost::regex::perl};
  // The digits may be missing; findNumCopies then keeps the number it already had.
  boost::regex numCopies{"^(%%BeginNonPPDFeature: NumCopies)([[:space:]])([[:digit:]]*)", boost::regex::perl};
  boost::regex endSetup{"^%%EndSetup", boost::regex::perl};
  // The colon keeps %%Pages: and %%PageTrailer from counting as a page.
  boost::regex page{"^%%Page:", boost::regex::perl};
  boost::regex pageTrailer{"^%%PageTrailer", boost::regex::perl};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

bool matches(const std::string& line, const boost::regex& pattern) { return boost::regex_search(line, pattern); }

// Digits of any length, held to the largest count.
int32_t saturatedNumber(const std::string& digits) {
  int64_t value = 0;
  for (char c : digits) {
    // Testing after each digit keeps the 64-bit value from overflowing: 9999999999 passes
    // 2147483647 at its tenth digit and the loop ends there.
    value = value * 10 + (c - '0');
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(value);
}

class TimeLimit {
 public:
  TimeLimit(PsJobInfo& info, const SecondsClock& clock) : info_(info), clock_(clock), start_(clock()) {}
  // True once more whole seconds than the limit have passed; sets the flag.
  bool passed() {
    // With a limit of 5, a difference of 5 is still within it and 6 is not. Once set, the flag
    // stays set.
    if (clock_() - start_ > info_.timeLimitSeconds) info_.timeLimitReached = 1;
    return info_.timeLimitReached != 0;
  }

 private:
  PsJobInfo& info_;
  const SecondsClock& clock_;
  uint64_t start_;
};

void readPostScriptHeader(std::istream& job, PsJobInfo& info) {
  size_t budget = kHeaderBudget;
  std::string line;
  size_t length = 0;
  // The extra character leaves room for a CR: 256 characters and a CR fit, the CR is removed and
  // the length is 256.
  while (budget >= kSmallestHeaderRest && readBoundedLine(job, line, kLongestHeaderLine + 1, &length)) {
    if (length > kLongestHeaderLine) return;
    if (matches(line, headerPattern())) {
      info.isPostScript = 1;
      return;
    }
    // The sizes are unsigned, so a line longer than the remaining budget sets it to 0 instead of
    // wrapping round.
    budget = length >= budget ? 0 : budget - length;
  }
}

void findNumCopies(std::istream& job, PsJobInfo& info, const SecondsClock& clock) {
  TimeLimit limit(info, clock);
  bool inSetup = false;
  std::string digits, line;
  for (uint64_t number = 1; readBoundedLine(job, line, kLongestLine); ++number) {
    if (number % kCopiesCheckEvery == 0 && limit.passed()) break;
    if (!inSetup) {
      inSetup = matches(line, patterns().beginSetup);
      continue;
    }
    boost::smatch found;
    // A later number replaces an earlier one, so the last in the setup section counts.
    if (boost::regex_search(line, found, patterns().numCopies) && found[3].length() > 0) digits = found[3];
    if (matches(line, patterns().endSetup)) break;
  }
  info.copies = saturatedNumber(digits);
}

void countPostScriptPages(std::istream& job, PsJobInfo& info, const SecondsClock& clock) {
  TimeLimit limit(info, clock);
  int32_t pages = 0, trailers = 0;
  std::string line;
  for (uint64_t number = 1; readBoundedLine(job, line, kLongestLine); ++number) {
    if (number % kPagesCheckEvery == 0 && limit.passed()) return;
    if (matches(line, patterns().page))
      ++pages;
    else if (matches(line, patterns().pageTrailer))
      ++trailers;
  }
  // Page trailers stand in when there are no page comments: 3 pages and 2 trailers give 3, 0 and 2
  // give 2.
  info.pages = pages > 0 ? pages : trailers;
}

}  // namespace

uint64_t steadySeconds() { return GetTickCount64() / 1000; }

bool readBoundedLine(std::istream& in, std::string& line, size_t limit, size_t* length) {
  line.clear();
  size_t count = 0;
  std::istream::int_type c;
  bool any = false;
  while ((c = in.get()) != std::istream::traits_type::eof()) {
    any = true;
    if (c == '\n') break;
    // Characters past the limit are dropped but still counted: "abcdef" with limit 4 gives "abcd"
    // and length 6.
    if (count++ < limit) line.push_back(static_cast<char>(c));
  }
  // In a cut line the last kept character is not the line's end, so a CR there is left alone.
  if (!line.empty() && line.back() == '\r' && count <= limit) {
    line.pop_back();
    --count;
  }
  if (length) *length = count;
  return any;
}

PsJobInfo analysePostScriptStream(std::istream& job, uint64_t timeLimitSeconds, const SecondsClock& clock) {
  PsJobInfo info;
  info.timeLimitSeconds = timeLimitSeconds;
  readPostScriptHeader(job, info);
  if (!info.isPostScript) return info;
  findNumCopies(job, info, clock);
  if (!info.timeLimitReached) countPostScriptPages(job, info, clock);
  if (info.timeLimitReached) info.pages = 0;
  // A job with pages but no copy count, or a count of 0, is one copy.
  if (info.copies == 0) info.copies = info.pages > 0 ? 1 : 0;
  return info;
}

PsJobInfo inspectPostScriptJob(const std::u16string& dataFilePath, int32_t timeLimitSeconds,
                               const SecondsClock& clock) {
  // A negative limit becomes the largest value, which the elapsed seconds cannot exceed, so it
  // means no limit.
  const uint64_t limit = timeLimitSeconds < 0 ? std::numeric_limits<uint64_t>::max()
                                              : static_cast<uint64_t>(timeLimitSeconds);
  FileTextStream job(dataFilePath);
  if (!job.isOpen()) {
    PsJobInfo info;
    info.timeLimitSeconds = limit;
    return info;
  }
  return analysePostScriptStream(job, limit, clock);
}

// ---- FileTextStream -------------------------------------------------------

class FileTextStream::Buffer : public std::streambuf {
 public:
  explicit Buffer(const std::u16string& path)
      : file_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                          nullptr)) {}
  bool isOpen() const { return file_.valid(); }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    DWORD got = 0;
    // A failed read ends the stream just as the end of the file does.
    if (!file_.valid() || !ReadFile(file_.get(), block_.data(), static_cast<DWORD>(block_.size()), &got, nullptr) ||
        got == 0)
      return traits_type::eof();
    setg(block_.data(), block_.data(), block_.data() + got);
    return traits_type::to_int_type(*gptr());
  }

 private:
  ScopedHandle file_;
  std::array<char, 1024> block_{};
};

FileTextStream::FileTextStream(const std::u16string& path)
    : std::istream(nullptr), buffer_(std::make_unique<Buffer>(path)) {
  // The base is built before buffer_ exists and starts with no buffer, which sets badbit; rdbuf()
  // attaches the buffer and clears that state.
  rdbuf(buffer_.get());
}

// Defined here because unique_ptr needs the complete Buffer type to delete it.
FileTextStream::~FileTextStream() = default;

bool FileTextStream::isOpen() const { return buffer_->isOpen(); }

}  // namespace client
