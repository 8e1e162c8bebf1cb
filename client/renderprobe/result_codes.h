// The probe's result codes, as the result record carries them.
//
//    1  the conversion succeeded; both counts are set
//    0  no temporary folder, or a converter status outside -5..1
//   -4  converter status -4
//   -6  the temporary base file or the analyser could not be made
//   -7  converter status -5, -3, -1 or 0, or a begin that converted nothing
//   -8  the PostScript file does not exist, an argument is too long, or
//       converter status -2
//  -10  an exception reached the entry point
//  -11  the converter or one of its five entry points is missing
#pragma once

#include <cstdint>

namespace renderprobe {

inline constexpr int32_t kResultSuccess = 1;
inline constexpr int32_t kResultUnavailable = 0;
inline constexpr int32_t kResultNoBaseFile = -6;
inline constexpr int32_t kResultConversionFailed = -7;
inline constexpr int32_t kResultNoInput = -8;
inline constexpr int32_t kResultException = -10;
inline constexpr int32_t kResultNoConverter = -11;

}  // namespace renderprobe
