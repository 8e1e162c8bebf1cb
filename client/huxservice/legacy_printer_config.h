// The older form of a printer configuration file (ConfigKind 0): saved
// registry hives of the printer's data trees and its DEVMODE.
//
//   header   any bytes, none of them 0xFF
//   marker   one byte 0xFF, within the first 8192 bytes with the two sizes
//   size 1   u32: bytes of hive 1, the saved "PrinterDriverData" key
//   size 2   u32: bytes of hive 2, the saved "DsDriver" key, right after it
//   DEVMODE  the rest of the file, at most 8192 bytes
//
// The DEVMODE goes in as the printer's registry value "Default DevMode",
// which the spooler reads when it starts: applying one restarts the spooler
// and interrupts printing on the whole computer.
#pragma once

#include <windows.h>

#include <string>

enum class PrinterDataHive { PrinterDriverData, DsDriver };

// Restores both hives (unless preferences only) and the DEVMODE. True when
// every step succeeded; false at once for a file whose marker and sizes are
// not within its first 8192 bytes or whose hives reach beyond its end.
bool applyLegacyPrinterConfigFile(const std::u16string& filePath, const std::u16string& printerName,
                                  bool preferencesOnly);

// Restores the saved key over the printer's tree (RegRestoreKeyW, forced,
// with the restore privilege enabled). A tree the printer does not have
// counts as restored.
bool restorePrinterDataHive(const std::u16string& hiveFile, const std::u16string& printerName,
                            PrinterDataHive which);

// Writes the DEVMODE as the printer's "Default DevMode", restarts the
// spooler (each of its stop and start bounded by spoolerRestartTimeout()),
// waits for the printer (50 tries 200 ms apart) and sets its global DEVMODE
// again, unchanged, so that the driver takes it. True when that last write
// succeeded.
bool applyDefaultDevmodeWithSpoolerRestart(const BYTE* devMode, const std::u16string& printerName, DWORD length);
