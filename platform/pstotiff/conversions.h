// The converter's conversions: each handle names one conversion's options
// until it is ended. Handles are never in -5..1, the range of statuses, so
// that a caller can tell a handle from a failed begin.
//
// Options (value 1, value 2, text 1; the others are not used):
//   5301 text: the PostScript file (Windows path)
//   5302 text: the TIFF base file (Windows path); its folder must exist
//   5309 value 1: bits per colour component, 8 or 16 (default 8)
//   5310 value 1, value 2: horizontal and vertical resolution, 1..2400 dpi (default 72, 72)
//   5311 value 1: TIFF compression tag, 1 none, 5 LZW or 32773 PackBits (default 1)
//   5312 value 1: 1 writes one file per page beside the base file, 0 every
//        page into the base file (default 0)
//
// Statuses:
//    1 done
//    0 an option id the converter does not know
//   -1 no conversion has the handle
//   -2 the PostScript file cannot be read
//   -3 an option value out of its range, or an export without input or output
//   -4 the PostScript could not be rendered
//   -5 no conversion could be made: no room for one, the interpreter did not
//      start, or the output cannot be written
#pragma once

#include <wintypes.h>

#include <string>

namespace pstotiff {

enum Status : LONG {
  kDone = 1,
  kUnknownOption = 0,
  kUnknownHandle = -1,
  kInputUnreadable = -2,
  kBadValue = -3,
  kRenderFailed = -4,
  kNoConversion = -5,
};

enum OptionId : LONG {
  kInputFile = 5301,
  kOutputFile = 5302,
  kBitsPerComponent = 5309,
  kResolution = 5310,
  kCompression = 5311,
  kFilePerPage = 5312,
};

struct OptionValue {
  LONG value1 = 0;
  LONG value2 = 0;
  std::string text;
};

// A new conversion's handle, or kNoConversion.
LONG beginConversion();
LONG setOption(LONG handle, LONG id, const OptionValue& value);
LONG getOption(LONG handle, LONG id, OptionValue* value);
// Renders the conversion's input to its output.
LONG exportConversion(LONG handle);
LONG endConversion(LONG handle);

}  // namespace pstotiff
