/*
 * Words the server's numeric message codes through the client's string resources. A code is first
 * checked against those that stand for no text, then looked up in a fixed table whose string id is
 * loaded. formatServerText lends this lookup to the shared formatter. Nothing is kept between
 * calls.
 */
#include "message_codes.h"

#include <algorithm>
#include <array>

#include "resource_strings.h"

namespace velmora::client {
namespace {

// One row of the table. The lookup compares codes row by row, so it does not depend on the rows
// being sorted.
struct CodeString {
  int32_t code;
  UINT stringId;
};

// Code and the string resource that words it. Several codes carry the same
// text from separate strings, so that a satellite may word them apart.
constexpr CodeString kCodeStrings[] = {
      {3, 342},
      {4, 238},
      {5, 239},
      {6, 296},
      {7, 297},
      {8, 282},
      {9, 283},
      {10, 335},
      {11, 336},
      {12, 306},
      {13, 307},
      {14, 305},
      {15, 334},
      {16, 333},
      {17, 298},
      {18, 299},
      {19, 300},
      {20, 301},
      {21, 302},
      {22, 303},
      {23, 309},
      {24, 310},
      {25, 308},
      {26, 304},
      {27, 311},
      {28, 312},
      {32, 341},
      {33, 320},
      {34, 319},
      {35, 260},
      {36, 262},
      {37, 266},
      {38, 268},
      {39, 270},
      {40, 243},
      {41, 244},
      {42, 245},
      {43, 246},
      {44, 249},
      {45, 247},
      {46, 248},
      {47, 250},
      {48, 251},
      {49, 252},
      {50, 253},
      {51, 254},
      {52, 255},
      {53, 256},
      {54, 261},
      {55, 263},
      {56, 257},
      {57, 267},
      {58, 269},
      {59, 271},
      {60, 242},
      {61, 241},
      {62, 322},
      {63, 277},
      {64, 259},
      {65, 324},
      {66, 326},
      {67, 328},
      {68, 330},
      {69, 332},
      {70, 240},
      {71, 321},
      {72, 276},
      {73, 258},
      {74, 323},
      {75, 325},
      {76, 327},
      {77, 329},
      {78, 331},
      {83, 272},
      {84, 273},
      {85, 274},
      {86, 275},
      {87, 337},
      {88, 338},
      {89, 339},
      {90, 340},
      {91, 284},
      {92, 285},
      {93, 279},
      {94, 348},
      {95, 349},
      {96, 281},
      {97, 278},
      {98, 280},
      {99, 286},
      {100, 287},
      {101, 288},
      {102, 346},
      {103, 347},
      {104, 289},
      {105, 290},
      {106, 291},
      {107, 292},
      {108, 293},
      {109, 294},
      {110, 295},
      {111, 264},
      {112, 265},
      {113, 354},
      {114, 353},
      {115, 352},
      {116, 355},
      {117, 357},
      {118, 356},
      {119, 359},
      {120, 358},
};

// Tested before the table is searched: 0 and 79 to 82 have no row there and would otherwise end in
// the exception.
bool yieldsNoText(int32_t code) { return code == 0 || (code >= 79 && code <= 82); }

}  // namespace

std::u16string messageCodeToStringId(int32_t code) {
  if (yieldsNoText(code)) return {};
  // Code 35, for example, finds the row {35, 260} and loads string 260. Codes 29 to 31 have no
  // row, so the search reaches the end and throws, as it does for 1 and 2.
  const auto* found = std::find_if(std::begin(kCodeStrings), std::end(kCodeStrings),
                                   [code](const CodeString& entry) { return entry.code == code; });
  if (found == std::end(kCodeStrings)) throw i18n::noLocalLanguageResourceFoundException();
  return loadResourceString(found->stringId);
}

std::u16string formatServerText(const trans::ServerText& text) {
  // The lookup goes along as a function, so the shared formatter gets its wording from this
  // client's resources.
  return trans::formatServerText(text, messageCodeToStringId);
}

}  // namespace velmora::client
