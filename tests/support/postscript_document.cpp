/*
 * Puts a document together as plain text: header comments, a setup section with the page size, the
 * pages in order and a trailer.
 */
#include "support/postscript_document.h"

#include <cstdio>

namespace testsupport {
namespace {

std::string colour(const Rgb& c) {
  char text[64];
  // Three decimals keep a faint tint apart from grey: 0.5 becomes 0.500 and 0.56 becomes 0.560.
  std::snprintf(text, sizeof text, "%.3f %.3f %.3f setrgbcolor", c.red, c.green, c.blue);
  return text;
}

std::string page(const PostScriptPage& p, size_t number, PageSize size) {
  const std::string n = std::to_string(number);
  std::string text = "%%Page: " + n + " " + n + "\n";
  text += colour(p.fill) + " 0 0 " + std::to_string(size.width) + " " + std::to_string(size.height) + " rectfill\n";
  // Painted after the fill, which would otherwise cover it.
  if (p.onePixel) text += colour(*p.onePixel) + " 20 20 1 1 rectfill\n";
  text += "showpage\n%%PageTrailer\n";
  return text;
}

}  // namespace

std::string postScriptDocument(const std::vector<PostScriptPage>& pages, const std::string& setupLines, PageSize size) {
  const std::string box = std::to_string(size.width) + " " + std::to_string(size.height);
  std::string text = "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 " + box + "\n%%Pages: " +
                     std::to_string(pages.size()) + "\n%%EndComments\n";
  text += "%%BeginSetup\n" + setupLines + "<< /PageSize [" + box + "] >> setpagedevice\n%%EndSetup\n";
  // Page numbers start at 1, so index 0 gives "%%Page: 1 1".
  for (size_t i = 0; i < pages.size(); ++i) text += page(pages[i], i + 1, size);
  text += "%%Trailer\n%%EOF\n";
  return text;
}

}  // namespace testsupport
