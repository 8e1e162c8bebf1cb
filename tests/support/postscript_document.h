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
  std::optional<Rgb> onePixel;  // the pixel at the page's centre
};

inline PostScriptPage greyPage(double level = 0.5) { return {{level, level, level}, std::nullopt}; }
inline PostScriptPage colourPage() { return {{0.9, 0.2, 0.1}, std::nullopt}; }
// Grey but for one slightly tinted pixel: a colour page all the same.
inline PostScriptPage greyPageWithATint() { return {{0.5, 0.5, 0.5}, Rgb{0.5, 0.5, 0.56}}; }

// The pages are 40 by 40 points (40 by 40 pixels at 72 dpi). setupLines go
// between "%%BeginSetup" and "%%EndSetup" (each line ends in a line break).
std::string postScriptDocument(const std::vector<PostScriptPage>& pages, const std::string& setupLines = "");

}  // namespace testsupport
