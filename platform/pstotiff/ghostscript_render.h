// Renders one PostScript file to TIFF with the Ghostscript library.
#pragma once

#include <filesystem>
#include <string>

namespace pstotiff {

struct RenderSettings {
  std::filesystem::path input;
  // The TIFF base file. With onePerPage the pages go beside it, named after
  // its title with a four-digit page number ("Kbc1A2B0001.tmp" beside
  // "Kbc1A2B.tmp"); else every page goes into the base file itself.
  std::filesystem::path output;
  bool onePerPage = false;
  int bitsPerComponent = 8;  // 8 or 16, RGB
  int xResolution = 72, yResolution = 72;
  int compression = 1;  // TIFF compression tag: 1 none, 5 LZW, 32773 PackBits
};

enum class RenderOutcome { Rendered, InterpreterUnavailable, PostScriptFailed };

// Runs the interpreter with -dSAFER on the input, to the end of the file.
// The interpreter's messages go nowhere: what matters is the outcome.
RenderOutcome renderToTiff(const RenderSettings& settings);

}  // namespace pstotiff
