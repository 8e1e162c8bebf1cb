// Capturing a printer's settings into a configuration blob (the counterpart
// of applyPrinterConfigFile): format 3 version 0, the printer tool's
// settings file; or format 1 version 2, the DEVMODE, both printer-data trees
// and the separator page. A blob captured from one printer and applied to
// another gives the second the first one's settings (keys without values
// excepted, which printer data cannot recreate).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "client/huxservice/printer_config_file.h"

// Fills the owner with the blob and returns its size; 0 on any failure and
// for any other format and version.
DWORD capturePrinterConfigBlob(PrinterConfigBlob& blob, const std::u16string& printerName, DWORD format,
                               DWORD version, bool perUserDevmode);

// The printer's "PrinterDriverData" tree (keys with values only) and its
// "DsDriver" tree (every key) as PrinterDataBlocks. True with the block in
// the buffer; false with *needed set when the capacity is below it (no
// buffer asks the size) or the printer cannot be opened (*needed 0).
bool readPrinterDriverDataBlock(const std::u16string& printerName, BYTE* buffer, DWORD capacity, DWORD* needed);
bool readDsDriverBlock(const std::u16string& printerName, BYTE* buffer, DWORD capacity, DWORD* needed);

// The printer's separator page; empty when it has none or cannot be read.
std::u16string getPrinterSeparatorFile(const std::u16string& printerName);
