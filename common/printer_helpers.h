// Small questions to the print spooler about one printer. No function throws
// or logs; every printer handle opened is closed.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

// True when the printer opens for use.
bool canOpenPrinter(const std::u16string& printerName);

// The driver of the printer's level-2 information; empty when the printer
// cannot be opened or read.
std::u16string getPrinterDriverName(const std::u16string& printerName);

// True when the printer opens and its driver is exactly driverName.
bool printerHasDriver(const std::u16string& printerName, const std::u16string& driverName);

// The calling user's default printer; empty when there is none.
std::u16string getDefaultPrinterName();
// Makes the printer the user's default and tells running programs; false
// when Windows refuses it (nothing is broadcast then).
bool setDefaultPrinterName(const std::u16string& printerName);

// True when the local print server opens for reading (the spooler answers).
bool canOpenPrintServer();

// Fields of the printer's level-2 information; empty when absent or
// unreadable.
std::u16string getPrinterComment(const std::u16string& printerName);
std::u16string getPrinterLocation(const std::u16string& printerName);
std::u16string getPrinterPortName(const std::u16string& printerName);

// Moves the printer to another port; false when the printer does not open
// for management, cannot be read, the name does not fit 499 characters or the
// spooler refuses.
bool setPrinterPort(const std::u16string& printerName, const std::u16string& portName);

// "COM", "USB", "DOT" or "LPT" at the start, in capitals.
bool isLocalPortName(const std::u16string& portName);
// The port monitors' file names, without regard to case.
bool isStandardTcpMonitorName(const std::u16string& monitorName);
bool isHpTcpMonitorName(const std::u16string& monitorName);
// Whether the port, or the printer's port, belongs to the Standard TCP/IP
// Port monitor.
bool isStandardTcpPort(const std::u16string& portName);
bool printerUsesStandardTcpPort(const std::u16string& printerName);

class CPrinterInventory;

// Inventory records of the computer's printers, chosen by kind, in the
// spooler's enumeration order. A queue printer belongs to a product queue; it
// is a local queue printer when its queue is marked local; a printer has a
// local port by isLocalPortName.
class PrinterList {
 public:
  PrinterList() = default;
  ~PrinterList();
  PrinterList(const PrinterList&) = delete;
  PrinterList& operator=(const PrinterList&) = delete;

  // Refills the list from EnumPrintersW(flags) level 2: the printers that
  // are not queue printers when `foreign` is on (those without a local port
  // when `foreignNetwork` is on, those with one when `foreignLocal` is on),
  // and the queue printers when `own` is on (the shared ones when
  // `ownShared` is on, the local ones when `ownLocal` is on). Printers whose
  // record cannot be made are skipped. The number of records.
  size_t fill(DWORD flags, BYTE foreign, BYTE foreignNetwork, BYTE foreignLocal, BYTE own, BYTE ownShared,
              BYTE ownLocal);
  void clear();

  size_t size() const { return records_.size(); }
  const CPrinterInventory& operator[](size_t index) const { return *records_[index]; }

 private:
  std::vector<std::unique_ptr<CPrinterInventory>> records_;
};
