// The printer tool's settings file ("/Ss" saves it, "/Sr" restores it), in
// the stand-in's own form, little-endian:
//
//   "PUIS", u32 form version 1,
//   the printer's name, port and driver (u32 UTF-16 unit count, the units),
//   u8 1 and the global DEVMODE (u32 size, bytes) when saved with "g", else u8 0,
//   u8 1 and the printer data when saved with "d", else u8 0:
//     u32 key count, per key: its path, u32 value count,
//     per value: name, u32 type, u32 size, data
//
// The printer data are the driver's trees "PrinterDriverData" and
// "DsDriver": every key that holds a value, below and with the tree's own.
#pragma once

#include <wintypes.h>

#include <string>

#include "printui_command.h"

namespace printui {

// "/Ss": writes the settings of the printer "/n" that the flags choose ("g"
// the global DEVMODE, "d" the printer data) to the file "/a", replacing it.
DWORD saveSettings(const Command& command);

// "/Sr": applies what the file "/a" holds and the flags choose ("g", "d") to
// the printer "/n". A file of another printer is refused unless "r" allows
// the other name and "p" the other port. The file is read and checked whole
// first: a file it cannot read changes nothing.
DWORD restoreSettings(const Command& command);

}  // namespace printui
