/*
 * Builds, checks and merges a DEVMODE held as one byte buffer: the public DEVMODEW first, then a
 * 16-byte private part that starts with the signature. defaultDevMode writes that layout and
 * isDriverDevMode accepts it by size and signature. mergeDevMode relies on it, so its base must
 * come from the first or have passed the second.
 */
#include "standin_driver.h"

#include <algorithm>
#include <cstring>

namespace platform::spooler {
namespace {

DEVMODEW& publicPart(Bytes& devMode) { return *reinterpret_cast<DEVMODEW*>(devMode.data()); }

// Cuts the name to 31 characters; the field is zeroed first, so its last character stays the
// terminator.
void copyName(WCHAR (&field)[32], const std::u16string& name) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, name.data(), std::min<size_t>(name.size(), 31) * sizeof(WCHAR));
}

}  // namespace

Bytes defaultDevMode(const std::u16string& printerName) {
  // The zero fill covers the public fields not set below and the 12 private bytes after the
  // signature.
  Bytes devMode(sizeof(DEVMODEW) + kDriverExtra, 0);
  DEVMODEW& d = publicPart(devMode);
  copyName(d.dmDeviceName, printerName);
  d.dmSpecVersion = DM_SPECVERSION;
  d.dmDriverVersion = 0x0100;
  d.dmSize = sizeof(DEVMODEW);
  d.dmDriverExtra = kDriverExtra;
  d.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES | DM_DEFAULTSOURCE | DM_PRINTQUALITY | DM_COLOR |
               DM_DUPLEX | DM_YRESOLUTION | DM_TTOPTION | DM_COLLATE | DM_FORMNAME;
  d.dmOrientation = DMORIENT_PORTRAIT;
  d.dmPaperSize = DMPAPER_A4;
  d.dmScale = 100;
  d.dmCopies = 1;
  d.dmDefaultSource = 7;  // automatic
  d.dmPrintQuality = 600;
  d.dmColor = DMCOLOR_COLOR;
  d.dmDuplex = DMDUP_SIMPLEX;
  d.dmYResolution = 600;
  d.dmTTOption = 1;
  d.dmCollate = DMCOLLATE_FALSE;
  copyName(d.dmFormName, u"A4");
  std::memcpy(devMode.data() + sizeof(DEVMODEW), &kDriverSignature, sizeof kDriverSignature);
  return devMode;
}

bool isDriverDevMode(const Bytes& devMode) {
  // The size comes first because the reads below need both parts to be present.
  if (devMode.size() != sizeof(DEVMODEW) + kDriverExtra) return false;
  const auto& d = *reinterpret_cast<const DEVMODEW*>(devMode.data());
  DWORD signature = 0;
  std::memcpy(&signature, devMode.data() + sizeof(DEVMODEW), sizeof signature);
  return d.dmSize == sizeof(DEVMODEW) && d.dmDriverExtra == kDriverExtra && signature == kDriverSignature;
}

// Takes a field when its dmFields bit is set and its value passes the check beside it. With
// DM_COPIES and dmCopies 0, a base of 1 copy keeps its 1.
void mergeDevMode(Bytes& base, const DEVMODEW& in) {
  DEVMODEW& d = publicPart(base);
  const DWORD f = in.dmFields;
  if ((f & DM_ORIENTATION) && (in.dmOrientation == DMORIENT_PORTRAIT || in.dmOrientation == DMORIENT_LANDSCAPE))
    d.dmOrientation = in.dmOrientation;
  if ((f & DM_PAPERSIZE) && in.dmPaperSize > 0) d.dmPaperSize = in.dmPaperSize;
  if ((f & DM_SCALE) && in.dmScale > 0) d.dmScale = in.dmScale;
  if ((f & DM_COPIES) && in.dmCopies > 0) d.dmCopies = in.dmCopies;
  if (f & DM_DEFAULTSOURCE) d.dmDefaultSource = in.dmDefaultSource;
  // Negative values are Windows' device-independent qualities, such as DMRES_HIGH, so zero alone
  // is refused.
  if ((f & DM_PRINTQUALITY) && in.dmPrintQuality != 0) d.dmPrintQuality = in.dmPrintQuality;
  if ((f & DM_COLOR) && (in.dmColor == DMCOLOR_MONOCHROME || in.dmColor == DMCOLOR_COLOR)) d.dmColor = in.dmColor;
  if ((f & DM_DUPLEX) && in.dmDuplex >= DMDUP_SIMPLEX && in.dmDuplex <= DMDUP_HORIZONTAL) d.dmDuplex = in.dmDuplex;
  if ((f & DM_YRESOLUTION) && in.dmYResolution > 0) d.dmYResolution = in.dmYResolution;
  if (f & DM_TTOPTION) d.dmTTOption = in.dmTTOption;
  if ((f & DM_COLLATE) && (in.dmCollate == DMCOLLATE_FALSE || in.dmCollate == DMCOLLATE_TRUE))
    d.dmCollate = in.dmCollate;
  if (f & DM_FORMNAME) {
    std::memcpy(d.dmFormName, in.dmFormName, sizeof d.dmFormName);
    // The input may fill all 32 characters without a terminator.
    d.dmFormName[31] = 0;
  }
  if (f & DM_NUP) {
    d.dmNup = in.dmNup;
    // The defaults leave this bit out of dmFields, so it must be set along with the value, or
    // readers would ignore dmNup. The media type below needs the same.
    d.dmFields |= DM_NUP;
  }
  if (f & DM_MEDIATYPE) {
    d.dmMediaType = in.dmMediaType;
    d.dmFields |= DM_MEDIATYPE;
  }
  // The private part follows the public part only when the input is the
  // driver's own.
  if (in.dmSize == sizeof(DEVMODEW) && in.dmDriverExtra == kDriverExtra) {
    DWORD signature = 0;
    // Reads behind the public part, so an input that states this dmDriverExtra must really have
    // those bytes after it.
    std::memcpy(&signature, reinterpret_cast<const BYTE*>(&in) + sizeof(DEVMODEW), sizeof signature);
    if (signature == kDriverSignature)
      std::memcpy(base.data() + sizeof(DEVMODEW), reinterpret_cast<const BYTE*>(&in) + sizeof(DEVMODEW),
                  kDriverExtra);
  }
}

}  // namespace platform::spooler
