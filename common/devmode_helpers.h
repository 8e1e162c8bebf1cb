// A printer's DEVMODE: read it, or make one the printer's default for every
// user or for the calling user only. The DEVMODE is an opaque block of the
// size the printer's driver reports. No function throws or logs.
#pragma once

#include <windows.h>

#include <string>

// Copies the printer's current DEVMODE into the buffer and sets *size to its
// size. False when the printer cannot be opened or asked; false with *size
// set to the needed size when the buffer is smaller.
bool getPrinterDevmode(const std::u16string& printerName, BYTE* buffer, DWORD* size);

// Merges the DEVMODE with the driver's settings in place (the buffer must
// hold the printer's whole DEVMODE) and stores it as the printer's default
// for all users (needs the right to manage the printer), respectively for the
// calling user; running programs are told with a broadcast.
bool setPrinterDefaultDevmode(const std::u16string& printerName, DEVMODEW* devMode);
bool setPrinterUserDevmode(const std::u16string& printerName, DEVMODEW* devMode);
