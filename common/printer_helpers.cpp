/*
 * Answers short questions about printers by opening a handle, reading one information level and
 * taking the wanted value out of the buffer. The level-2 text getters share one helper that
 * receives the field as a member pointer, and the port questions chain: printer to port name, port
 * name to monitor, monitor name to kind. PrinterList enumerates printers, sorts them by queue
 * ownership and port kind, and keeps an inventory record for each one wanted. A failed question
 * gives an empty text or false.
 */
#include "common/printer_helpers.h"

#include <windows.h>
#include <winspool.h>

#include <memory>
#include <vector>

#include "common/opened_printer.h"
#include "common/config_store.h"
#include "common/printer_inventory.h"
#include "common/queue_records.h"
#include "common/string_helpers.h"

bool canOpenPrinter(const std::u16string& printerName) {
  return static_cast<bool>(OpenedPrinter(printerName, PRINTER_ACCESS_USE));
}

namespace {

// One text field of the printer's level-2 information.
std::u16string printerInfoText(const std::u16string& printerName, LPWSTR PRINTER_INFO_2W::*field,
                               const ACCESS_MASK* access) {
  // A null access means the rights OpenedPrinter takes by default.
  const auto printer = access ? std::make_unique<OpenedPrinter>(printerName, *access)
                              : std::make_unique<OpenedPrinter>(printerName);
  if (!*printer) return {};
  const auto buffer = readPrinterInfo(printer->get(), 2);
  // The cast below is valid only when the whole structure is there; its text pointers lead into
  // this buffer, so the text is taken before the buffer goes.
  if (buffer.size() < sizeof(PRINTER_INFO_2W)) return {};
  return spoolerText(reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data())->*field);
}

std::u16string printerInfoTextForUse(const std::u16string& printerName, LPWSTR PRINTER_INFO_2W::*field) {
  const ACCESS_MASK use = PRINTER_ACCESS_USE;
  return printerInfoText(printerName, field, &use);
}

constexpr size_t kPortNameCapacity = 500;  // characters, with the terminator
constexpr UINT kBroadcastTimeoutMs = 1000;

}  // namespace

std::u16string getPrinterDriverName(const std::u16string& printerName) {
  return printerInfoTextForUse(printerName, &PRINTER_INFO_2W::pDriverName);
}

std::u16string getPrinterComment(const std::u16string& printerName) {
  return printerInfoTextForUse(printerName, &PRINTER_INFO_2W::pComment);
}

std::u16string getPrinterLocation(const std::u16string& printerName) {
  return printerInfoTextForUse(printerName, &PRINTER_INFO_2W::pLocation);
}

std::u16string getPrinterPortName(const std::u16string& printerName) {
  if (printerName.empty()) return {};
  return printerInfoText(printerName, &PRINTER_INFO_2W::pPortName, nullptr);
}

bool printerHasDriver(const std::u16string& printerName, const std::u16string& driverName) {
  // Without the open test, a printer that does not open would read as having an empty driver and
  // so match an empty driverName.
  return canOpenPrinter(printerName) && getPrinterDriverName(printerName) == driverName;
}

std::u16string getDefaultPrinterName() {
  WCHAR name[512];
  DWORD size = 512;
  if (!GetDefaultPrinterW(name, &size)) return {};
  return name;
}

bool setDefaultPrinterName(const std::u16string& printerName) {
  if (!SetDefaultPrinterW(printerName.c_str())) return false;
  // The default is already set here, so the result is ignored; the timeout keeps a hung window
  // from blocking the caller for more than a second.
  SendMessageTimeoutW(HWND_BROADCAST, WM_WININICHANGE, 0, 0, SMTO_NORMAL, kBroadcastTimeoutMs, nullptr);
  return true;
}

bool canOpenPrintServer() { return static_cast<bool>(OpenedPrinter(nullptr, SERVER_READ)); }

bool setPrinterPort(const std::u16string& printerName, const std::u16string& portName) {
  OpenedPrinter printer(printerName, PRINTER_ALL_ACCESS);
  if (!printer) return false;
  // Level 5 is read first so that the printer's attributes and timeouts are written back unchanged
  // along with the new port.
  auto buffer = readPrinterInfo(printer.get(), 5);
  if (buffer.size() < sizeof(PRINTER_INFO_5W)) return false;
  if (portName.size() >= kPortNameCapacity) return false;
  // The structure only points at this copy, which must therefore live until SetPrinterW returns.
  std::u16string port = portName;
  auto* info = reinterpret_cast<PRINTER_INFO_5W*>(buffer.data());
  info->pPortName = port.data();
  return SetPrinterW(printer.get(), 5, buffer.data(), 0) != FALSE;
}

bool isLocalPortName(const std::u16string& portName) {
  // A name shorter than three characters simply matches nothing; "LPT1:" gives "LPT" and is local,
  // "lpt1:" is not.
  const std::u16string prefix = portName.substr(0, 3);
  return prefix == u"COM" || prefix == u"USB" || prefix == u"DOT" || prefix == u"LPT";
}

bool isStandardTcpMonitorName(const std::u16string& monitorName) {
  return toUpperCase(monitorName) == u"TCPMON.DLL";
}

bool isHpTcpMonitorName(const std::u16string& monitorName) { return toUpperCase(monitorName) == u"HPTCPMON.DLL"; }

bool isStandardTcpPort(const std::u16string& portName) {
  std::u16string monitor;
  return findPortMonitorName(portName, monitor) && isStandardTcpMonitorName(monitor);
}

bool printerUsesStandardTcpPort(const std::u16string& printerName) {
  const std::u16string port = getPrinterPortName(printerName);
  return !port.empty() && isStandardTcpPort(port);
}

PrinterList::~PrinterList() { clear(); }

void PrinterList::clear() { records_.clear(); }

size_t PrinterList::fill(DWORD flags, BYTE foreign, BYTE foreignNetwork, BYTE foreignLocal, BYTE own, BYTE ownShared,
                         BYTE ownLocal) {
  clear();
  DWORD needed = 0, returned = 0;
  // This call has no buffer and only asks for the size; if the list outgrows it before the second
  // call, that call fails and the list stays empty.
  EnumPrintersW(flags, nullptr, 2, nullptr, 0, &needed, &returned);
  if (needed == 0) return 0;
  std::vector<BYTE> buffer(needed);
  if (!EnumPrintersW(flags, nullptr, 2, buffer.data(), needed, &needed, &returned)) return 0;
  const auto* printers = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  for (DWORD i = 0; i < returned; ++i) {
    const std::u16string name = spoolerText(printers[i].pPrinterName);
    const bool localPort = isLocalPortName(spoolerText(printers[i].pPortName));
    const bool queuePrinter = isQueuePrinter(name);
    const bool localQueue = queuePrinter && isLocalPrinterQueue(getQueueUuidForPrinter(name));
    // Each main switch needs one of its sub-switches: with foreign and foreignNetwork on and
    // foreignLocal off, a non-queue printer on "LPT1:" is skipped and one on port "lab7" is taken;
    // foreign alone takes nothing.
    const bool taken = (foreign && !queuePrinter && ((foreignNetwork && !localPort) || (foreignLocal && localPort))) ||
                       (own && queuePrinter && ((ownShared && !localQueue) || (ownLocal && localQueue)));
    if (!taken) continue;
    try {
      records_.push_back(std::make_unique<CPrinterInventory>(name));
    } catch (const PrinterNotFoundException&) {
      // Gone or unreadable since the enumeration: not listed.
    }
  }
  return records_.size();
}
