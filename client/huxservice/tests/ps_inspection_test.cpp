// The text inspection of a job file: the header budget, the copies of the
// setup section, the two page counts and the time limit.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "client/huxservice/ps_inspection.h"

namespace {

using client::analysePostScriptStream;
using client::PsJobInfo;

// In seconds. The in-memory jobs are read in far less than an hour, so each case in the table can
// expect timeLimitReached to be 0 on the steady clock.
constexpr uint64_t kNoLimit = 3600;

// Each copy carries its own line end: lines("x", 2) gives "x\nx\n", so text appended afterwards
// starts on a fresh line. A count of 0 gives an empty string.
std::string lines(const std::string& line, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += line + "\n";
  return text;
}

// The job is read from memory, so no file is needed. The clock is a parameter so that the time
// limit test can step time itself.
PsJobInfo inspect(const std::string& text, uint64_t limit = kNoLimit, const client::SecondsClock& clock = client::steadySeconds) {
  std::istringstream job(text);
  return analysePostScriptStream(job, limit, clock);
}

const std::string kSetupWithThreeCopies =
    "%%BeginSetup\n%%BeginNonPPDFeature: NumCopies 3\n%%EndNonPPDFeature\n%%EndSetup\n";

TEST(PsInspection, HeaderCopiesAndPages) {
  struct Case {
    const char* what;
    std::string text;
    int32_t copies, pages;
    uint8_t isPostScript;
  };
  const std::string pjl = "\x1b%-12345X@PJL JOB\r\n@PJL ENTER LANGUAGE = POSTSCRIPT\r\n";
  // The long-line cases bracket the line limit: a first line of 256 characters still lets the
  // header be found, one of 300 does not. The budget case puts 11 lines of 100 characters, 1100
  // without their line ends, before the header.
  const Case cases[] = {
      {"setup copies and pages", "%!PS-Adobe-3.0\n" + kSetupWithThreeCopies + lines("%%Page: 1 1", 5), 3, 5, 1},
      {"PJL before the header, CRLF lines",
       pjl + "%!PS-Adobe-3.0\r\n%%BeginSetup\r\n%%EndSetup\r\n%%Page: 1 1\r\n%%Page: 2 2\r\n", 1, 2, 1},
      {"a first line of 300 characters", std::string(300, 'x') + "\n%!PS-Adobe-3.0\n", 0, 0, 0},
      {"a line of 256 characters is read", std::string(256, 'x') + "\n%!PS-Adobe-3.0\n%%BeginSetup\n%%EndSetup\n", 0, 0,
       1},
      {"the header past the budget", lines(std::string(100, 'x'), 11) + "%!PS-Adobe-3.0\n", 0, 0, 0},
      {"no header at all", "just text\n%%Page: 1 1\n", 0, 0, 0},
      {"NumCopies outside the setup is ignored",
       "%!PS-Adobe-3.0\n%%BeginNonPPDFeature: NumCopies 7\n%%BeginSetup\n%%EndSetup\n%%Page: 1 1\n", 1, 1, 1},
      {"the last NumCopies counts; one without digits does not",
       "%!PS-Adobe-3.0\n%%BeginSetup\n%%BeginNonPPDFeature: NumCopies 2\n%%BeginNonPPDFeature: NumCopies 4\n"
       "%%BeginNonPPDFeature: NumCopies \n%%EndSetup\n%%Page: 1 1\n",
       4, 1, 1},
      {"more copies than a count holds",
       "%!PS-Adobe-3.0\n%%BeginSetup\n%%BeginNonPPDFeature: NumCopies 99999999999\n%%EndSetup\n", 2147483647, 0, 1},
      {"only page trailers", "%!PS-Adobe-3.0\n%%BeginSetup\n%%EndSetup\n" + lines("%%PageTrailer", 3), 1, 3, 1},
      {"page lines win over trailers",
       "%!PS-Adobe-3.0\n%%BeginSetup\n%%EndSetup\n%%Page: 1 1\n%%PageTrailer\n%%PageTrailer\n", 1, 1, 1},
      {"without a setup section the copies scan reads to the end",
       "%!PS-Adobe-3.0\n" + lines("%%Page: 1 1", 4), 0, 0, 1},
  };
  // The trace names the failing row, and EXPECT rather than ASSERT lets the remaining rows run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const PsJobInfo info = inspect(c.text);
    EXPECT_EQ(info.isPostScript, c.isPostScript);
    EXPECT_EQ(info.copies, c.copies);
    EXPECT_EQ(info.pages, c.pages);
    EXPECT_EQ(info.timeLimitReached, 0);
  }
}

TEST(PsInspection, TheTimeLimitStopsTheScansAndLeavesNoPages) {
  uint64_t now = 0;
  // The clock captures now by reference, so setting it back to 0 restarts the same clock for the
  // second run.
  const client::SecondsClock clock = [&now] { return now++; };  // every look a second later
  // The 150 setup lines keep the copies scan busy long enough to meet the limit before any page
  // line is reached.
  const std::string longSetup = "%!PS-Adobe-3.0\n%%BeginSetup\n" + lines("%%BeginNonPPDFeature: NumCopies 2", 150) +
                                "%%EndSetup\n" + lines("%%Page: 1 1", 3);
  const PsJobInfo stopped = inspect(longSetup, 0, clock);
  EXPECT_EQ(stopped.timeLimitReached, 1);
  EXPECT_EQ(stopped.pages, 0);
  EXPECT_EQ(stopped.copies, 2);  // the digits found before it stopped
  EXPECT_EQ(stopped.timeLimitSeconds, 0u);

  now = 0;
  // A limit of 1000 leaves room for one-second steps over the same text, so the scan reaches the
  // three page lines this time.
  const PsJobInfo inTime = inspect(longSetup, 1000, clock);
  EXPECT_EQ(inTime.timeLimitReached, 0);
  EXPECT_EQ(inTime.copies, 2);
  EXPECT_EQ(inTime.pages, 3);
}

TEST(PsInspection, AFileThatCannotBeOpenedIsNotPostScript) {
  // A failed open is reported through the zeros in the result, the same ones that text without a
  // header gives.
  const PsJobInfo info = client::inspectPostScriptJob(u"C:\\no\\such\\job.velmora.x", 30);
  EXPECT_EQ(info.isPostScript, 0);
  EXPECT_EQ(info.pages, 0);
  EXPECT_EQ(info.copies, 0);
}

}  // namespace
