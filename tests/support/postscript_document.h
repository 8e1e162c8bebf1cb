// Small PostScript documents for the tests of the page probe and the job
// inspection: pages of one colour each, optionally with one pixel of another
// colour, in a document with the structuring comments a printer driver writes.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct Rgb {
  double red = 0, green = 0, blue = 0;  // 0..1
};

struct PostScriptPage {
  Rgb fill;
  std::optional<Rgb> onePixel;
};

inline PostScriptPage greyPage(double level = 0.5) { return {{level, level, level}, std::nullopt}; }
inline PostScriptPage colourPage() { return {{0.9, 0.2, 0.1}, std::nullopt}; }
// Grey but for one slightly tinted pixel: a colour page all the same.
inline PostScriptPage greyPageWithATint() { return {{0.5, 0.5, 0.5}, Rgb{0.5, 0.5, 0.56}}; }

struct PageSize {
  int width = 40, height = 40;  // points: pixels at 72 dpi
};
inline constexpr PageSize kLetterPage{612, 792};

// setupLines go between "%%BeginSetup" and "%%EndSetup" (each line ends in
// a line break). The tinted pixel is the one at (20, 20).
std::string postScriptDocument(const std::vector<PostScriptPage>& pages, const std::string& setupLines = "",
                               PageSize size = {});

}  // namespace testsupport
