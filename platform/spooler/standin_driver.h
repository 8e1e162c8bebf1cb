// The stand-in printer driver behind DocumentPropertiesW: it sizes, fills
// and merges a DEVMODEW with the Windows layout and a small private part of
// its own, as a real driver does with its private data.
#pragma once

#include <platform/wire.h>
#include <wingdi.h>

#include <string>

namespace platform::spooler {

// The driver's private part: a signature and the version of its layout.
inline constexpr WORD kDriverExtra = 16;
inline constexpr DWORD kDriverSignature = 0x56524453;  // "SDRV"

// The driver's defaults for a printer: A4, portrait, one copy, colour,
// simplex, 600 dpi, with the printer's name as the device name.
Bytes defaultDevMode(const std::u16string& printerName);

// A DEVMODE the driver can use: the public part's size and the private part
// as the driver writes them; anything else is replaced by the defaults.
bool isDriverDevMode(const Bytes& devMode);

// Merges the fields the input marks in dmFields (and its private part when
// it is the driver's) into the base; invalid values are ignored, as a driver
// does. The base must be a driver DEVMODE.
void mergeDevMode(Bytes& base, const DEVMODEW& input);

}  // namespace platform::spooler
