/*
 * Runs each printer, port, driver and print command by packing its operands into a Winspool
 * structure, making the spooler call and returning that call's error, with 0 for success. Operands
 * are read by position without a check on the required ones, so the caller must have verified
 * their count first. The commands share no state: each opens what handles it needs and lets them
 * go before returning. The two list commands write UTF-8 text to the stream, and the others leave
 * it alone.
 */
#include "commands.h"

#include <errhandlingapi.h>
#include <platform/paths.h>
#include <platform/scoped_printer.h>
#include <platform/text.h>
#include <tcpxcv.h>
#include <winerror.h>
#include <winspool.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

namespace prnadmin {
namespace {

// Zero means success to the callers, so a call that failed without setting a last error is turned
// into ERROR_GEN_FAILURE and still counts as a failure.
DWORD lastError() {
  const DWORD error = GetLastError();
  return error ? error : ERROR_GEN_FAILURE;
}

// A printer handle that closes itself.
using Printer = platform::ScopedPrinter;

// A null field becomes an empty column, which keeps the number of tabs on every listed line the
// same.
std::string utf8(const WCHAR* text) { return text ? platform::toUtf8(text) : std::string(); }

template <size_t N>
bool putField(WCHAR (&field)[N], const std::u16string& text) {
  // N counts the terminator as well, so at most N - 1 units fit. Longer text is refused rather
  // than cut, and the copy below takes the terminator along with the text.
  if (text.size() >= N) return false;
  std::memcpy(field, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  return true;
}

std::optional<DWORD> number(const std::u16string& text) {
  // Nine digits reach at most 999999999, which fits a DWORD, so the loop needs no overflow check.
  // Leading zeros count towards the nine; signs and spaces are refused below.
  if (text.empty() || text.size() > 9) return std::nullopt;
  DWORD value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + (c - u'0');
  }
  return value;
}

// A file operand: a Windows path, or a host path when it starts with '/'.
std::optional<std::string> readFile(const std::u16string& name) {
  std::filesystem::path path;
  if (!name.empty() && name[0] == u'/') {
    path = platform::toUtf8(name);
  } else {
    auto host = platform::hostPath(name);
    if (!host) return std::nullopt;
    path = *host;
  }
  // Binary mode keeps the bytes exactly as stored, which a raw print job depends on.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

DWORD addPrinter(const Args& args, std::ostream&) {
  // The structure takes pointers to writable text, so the operands are copied into locals that
  // outlive the call.
  std::u16string name = args[0], driver = args[1], port = args[2], comment = args.size() > 3 ? args[3] : u"";
  PRINTER_INFO_2W info{};
  info.pPrinterName = name.data();
  info.pDriverName = driver.data();
  info.pPortName = port.data();
  info.pComment = comment.data();
  HANDLE printer = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
  if (!printer) return lastError();
  // AddPrinterW hands back an open handle; closing it leaves the new printer in place.
  ClosePrinter(printer);
  return 0;
}

DWORD deletePrinter(const Args& args, std::ostream&) {
  Printer printer(args[0], PRINTER_ALL_ACCESS);
  if (!printer.get()) return lastError();
  // The result is worked out before the handle closes itself, so closing cannot replace the error
  // being returned.
  return DeletePrinter(printer.get()) ? 0 : lastError();
}

// One printer per line: name, port, driver, separated by tabs.
DWORD listPrinters(const Args&, std::ostream& out) {
  DWORD needed = 0, returned = 0;
  std::vector<BYTE> buffer;
  while (!EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), static_cast<DWORD>(buffer.size()), &needed,
                        &returned)) {
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return lastError();
    buffer.resize(needed);
  }
  // The names are pointers into the same buffer, so it must stay alive and unresized until the
  // lines are written.
  const auto* printers = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  for (DWORD i = 0; i < returned; ++i)
    out << utf8(printers[i].pPrinterName) << '\t' << utf8(printers[i].pPortName) << '\t'
        << utf8(printers[i].pDriverName) << '\n';
  return 0;
}

// A Standard TCP/IP port, raw unless an LPR queue is given, through the
// monitor's "AddPort".
DWORD addTcpPort(const Args& args, std::ostream&) {
  const std::u16string queue = args.size() > 3 ? args[3] : u"";
  const auto portNumber = args.size() > 2 ? number(args[2]) : std::optional<DWORD>(queue.empty() ? 9100 : 515);
  PORT_DATA_1 data{};
  data.dwVersion = 1;
  data.dwProtocol = queue.empty() ? PROTOCOL_RAWTCP_TYPE : PROTOCOL_LPR_TYPE;
  data.cbSize = sizeof data;
  // All operands are checked before the monitor is contacted. Port 65535 passes and 65536 is
  // refused, as is an operand that did not parse, which leaves portNumber empty.
  if (!portNumber || *portNumber > 0xFFFF || !putField(data.sztPortName, args[0]) ||
      !putField(data.sztHostAddress, args[1]) || !putField(data.sztQueue, queue) ||
      !putField(data.sztSNMPCommunity, u"public"))
    return ERROR_INVALID_PARAMETER;
  data.dwPortNumber = *portNumber;
  // This name opens the port monitor itself, not a printer, and adding a port needs administer
  // access to it.
  Printer xcv(u",XcvMonitor Standard TCP/IP Port", SERVER_ACCESS_ADMINISTER);
  if (!xcv.get()) return lastError();
  DWORD needed = 0, status = 0;
  if (!XcvDataW(xcv.get(), u"AddPort", reinterpret_cast<PBYTE>(&data), sizeof data, nullptr, 0, &needed, &status))
    return lastError();
  // XcvDataW reports twice: its return value says whether the call got through, while status holds
  // the monitor's own error, which must reach the caller too.
  return status;
}

DWORD addPort(const Args& args, std::ostream&) {
  std::u16string name = args[0], monitor = args[1];
  PORT_INFO_1W info{name.data()};
  return AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&info), monitor.data()) ? 0 : lastError();
}

DWORD deletePort(const Args& args, std::ostream&) {
  std::u16string name = args[0];
  return DeletePortW(nullptr, nullptr, name.data()) ? 0 : lastError();
}

// One port per line: name, monitor, description, separated by tabs.
DWORD listPorts(const Args&, std::ostream& out) {
  DWORD needed = 0, returned = 0;
  std::vector<BYTE> buffer;
  while (!EnumPortsW(nullptr, 2, buffer.data(), static_cast<DWORD>(buffer.size()), &needed, &returned)) {
    // The first pass has an empty buffer and learns the size needed; later passes cover a list
    // that grew in between. If the size asked for is no larger than the buffer, another try could
    // not help, so the loop ends with the error.
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= buffer.size()) return lastError();
    buffer.resize(needed);
  }
  const auto* ports = reinterpret_cast<const PORT_INFO_2W*>(buffer.data());
  for (DWORD i = 0; i < returned; ++i)
    out << utf8(ports[i].pPortName) << '\t' << utf8(ports[i].pMonitorName) << '\t' << utf8(ports[i].pDescription)
        << '\n';
  return 0;
}

DWORD addDriver(const Args& args, std::ostream&) {
  // Defaults apply only to operands left off the end; an empty one given explicitly stays empty.
  auto operand = [&args](size_t i, const char16_t* fallback) { return i < args.size() ? args[i] : fallback; };
  std::u16string name = args[0], environment = operand(1, u"Windows x64"), driverFile = operand(2, u"UNIDRV.DLL"),
                 dataFile = operand(3, u""), configFile = operand(4, u"UNIDRVUI.DLL");
  DRIVER_INFO_3W info{};
  info.cVersion = 3;
  info.pName = name.data();
  info.pEnvironment = environment.data();
  info.pDriverPath = driverFile.data();
  info.pDataFile = dataFile.data();
  info.pConfigFile = configFile.data();
  return AddPrinterDriverExW(nullptr, 3, reinterpret_cast<PBYTE>(&info), APD_COPY_NEW_FILES) ? 0 : lastError();
}

DWORD printFile(const Args& args, std::ostream&) {
  // Reading the file before opening the printer means an unreadable file never starts a job.
  const auto content = readFile(args[1]);
  if (!content) return ERROR_FILE_NOT_FOUND;
  Printer printer(args[0], PRINTER_ACCESS_USE);
  if (!printer.get()) return lastError();
  std::u16string document = args.size() > 2 ? args[2] : args[1], datatype = u"RAW";
  DOC_INFO_1W info{document.data(), nullptr, datatype.data()};
  if (StartDocPrinterW(printer.get(), 1, reinterpret_cast<LPBYTE>(&info)) == 0) return lastError();
  constexpr size_t kChunk = 65536;
  // 150000 bytes go out as 65536, 65536 and 18928. An empty file skips the loop but still starts
  // and ends a document.
  for (size_t offset = 0; offset < content->size(); offset += kChunk) {
    const DWORD size = static_cast<DWORD>(std::min(kChunk, content->size() - offset));
    DWORD written = 0;
    if (!WritePrinter(printer.get(), const_cast<char*>(content->data() + offset), size, &written) || written != size) {
      // Half a document is not handed to the printer.
      const DWORD error = lastError();
      // The error is saved above because AbortPrinter may change the last error.
      AbortPrinter(printer.get());
      return error;
    }
  }
  return EndDocPrinter(printer.get()) ? 0 : lastError();
}

}  // namespace prnadmin
