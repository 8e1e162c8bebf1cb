/*
 * Builds a snapshot of one printer in the constructor: level-2 information first, then the port,
 * then the driver. The port's monitor, looked up in the spooler's port list, decides where the
 * network settings come from: the port monitor itself through XcvDataW, the registry for HP ports,
 * or the port's own name when it has the LPR form. Jobs and default settings are read on request
 * through a new handle. readJobs fills the buffer that nextJob then walks, so it has to come
 * first.
 */
#include "common/printer_inventory.h"

#include <tcpxcv.h>
#include <winspool.h>

#include <algorithm>
#include <cstring>

#include "common/opened_printer.h"
#include "common/printer_helpers.h"
#include "common/registry_helpers.h"
#include "common/string_helpers.h"

namespace {

constexpr const char16_t* kNotFoundMessage = u"Error : Printer Not Found!";
constexpr const char16_t* kHpPortsKey =
    u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\HP Standard TCP/IP Port\\Ports\\";
constexpr size_t kHpKeyCapacity = 512;  // characters, with the terminator
constexpr int kLprPort = 515;

// A text in a fixed array of the monitor's record, up to its terminator or
// the array's end.
template <size_t N>
std::u16string fixedText(const WCHAR (&text)[N]) {
  // The search is bounded by the array, so a text that fills it without a terminator is still read
  // correctly.
  return std::u16string(text, std::find(text, text + N, u'\0'));
}

// A DEVMODE member means something only when its bit in dmFields is set; a null DEVMODE counts as
// having no fields.
bool hasField(const DEVMODEW* devMode, DWORD field) { return devMode && (devMode->dmFields & field); }

}  // namespace

// A null DEVMODE, a missing duplex field and one-sided printing all give the last text.
std::u16string duplexText(const DEVMODEW* devMode) {
  if (hasField(devMode, DM_DUPLEX)) {
    if (devMode->dmDuplex == DMDUP_HORIZONTAL) return u"Horizontal";
    if (devMode->dmDuplex == DMDUP_VERTICAL) return u"Vertical";
  }
  return u"Supported but turned off";
}

bool findPortMonitorName(const std::u16string& portName, std::u16string& monitorName) {
  monitorName.clear();
  DWORD needed = 0, returned = 0;
  // Called without a buffer only to learn the size needed.
  EnumPortsW(nullptr, 2, nullptr, 0, &needed, &returned);
  if (needed == 0) return false;
  std::vector<BYTE> buffer(needed);
  if (!EnumPortsW(nullptr, 2, buffer.data(), needed, &needed, &returned)) return false;
  const auto* ports = reinterpret_cast<const PORT_INFO_2W*>(buffer.data());
  for (DWORD i = 0; i < returned; ++i) {
    const PORT_INFO_2W& port = ports[i];
    if (!port.pPortName || portName != port.pPortName) continue;
    // An entry without a description does not end the search; a later entry of the same name can
    // still match.
    if (!port.pDescription || !*port.pDescription) continue;
    monitorName = spoolerText(port.pMonitorName);
    // True means the port is listed, even if its monitor name is empty; readPort relies on this
    // difference.
    return true;
  }
  return false;
}

CPrinterInventory::CPrinterInventory(const std::u16string& printerName) : printerName_(printerName) {
  OpenedPrinter printer(printerName);
  if (!printer) throw PrinterNotFoundException(kNotFoundMessage);
  const auto buffer = readPrinterInfo(printer.get(), 2);
  if (buffer.size() < sizeof(PRINTER_INFO_2W)) throw PrinterNotFoundException(kNotFoundMessage);
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  driverName_ = spoolerText(info->pDriverName);
  serverName_ = spoolerText(info->pServerName);
  shareName_ = spoolerText(info->pShareName);
  portName_ = spoolerText(info->pPortName);
  // readPort works on portName_ and the server name, so both must be set before it runs.
  if (!portName_.empty()) readPort(serverName_);
  location_ = spoolerText(info->pLocation);
  comment_ = spoolerText(info->pComment);
  printProcessor_ = spoolerText(info->pPrintProcessor);
  jobCount_ = static_cast<int>(info->cJobs);
  averagePpm_ = static_cast<int>(info->AveragePPM);
  // Reuses the open handle; an exception from here also makes the construction fail.
  readDriver(printer.get());
}

// A port listed under some other monitor keeps just that monitor's name, with host, queue and
// numbers left empty or 0. For an unlisted port the LPR name form is tried first, then the
// Standard TCP/IP query, whose failure is ignored.
void CPrinterInventory::readPort(const std::u16string& serverName) {
  std::u16string monitor;
  const bool found = findPortMonitorName(portName_, monitor);
  portMonitor_ = monitor;
  if (isStandardTcpMonitorName(monitor)) {
    readStandardTcpPortConfig(portName_, serverName);
  } else if (isHpTcpMonitorName(monitor)) {
    readHpTcpPort();
  } else if (!found) {
    if (!readLprPortName()) readStandardTcpPortConfig(portName_, serverName);
  }
}

// A port no monitor lists, named host:queue (the last colon, not at the
// end; not a URL beginning "http" or "HTTP"), is an LPR port on 515.
bool CPrinterInventory::readLprPortName() {
  const size_t colon = portName_.rfind(u':');
  // With "lab7:q1" the colon is at 4 of 7 characters, giving host "lab7" and queue "q1"; "LPT1:"
  // ends in its colon and is refused.
  if (colon == std::u16string::npos || colon + 1 == portName_.size()) return false;
  const std::u16string scheme = portName_.substr(0, 4);
  if (scheme == u"http" || scheme == u"HTTP") return false;
  portMonitor_ = u"LPR Port";
  hostName_ = portName_.substr(0, colon);
  lprQueueName_ = portName_.substr(colon + 1);
  portNumber_ = kLprPort;
  return true;
}

void CPrinterInventory::readHpTcpPort() {
  const std::u16string key = kHpPortsKey + portName_;
  if (key.size() >= kHpKeyCapacity) return;  // a cut name would be another port's key
  hostName_ = regGetString(HKEY_LOCAL_MACHINE, key, u"HostName");
  ipAddress_ = regGetString(HKEY_LOCAL_MACHINE, key, u"IPAddress");
  portNumber_ = static_cast<int>(regGetDword(HKEY_LOCAL_MACHINE, key, u"PortNumber"));
  // A queue name has meaning only for LPR, so it is read only when the port number is 515.
  if (portNumber_ == kLprPort) lprQueueName_ = regGetString(HKEY_LOCAL_MACHINE, key, u"Queue");
  snmpCommunity_ = regGetString(HKEY_LOCAL_MACHINE, key, u"SNMP Community");
  snmpIndex_ = static_cast<int>(regGetDword(HKEY_LOCAL_MACHINE, key, u"SNMP Index"));
}

bool CPrinterInventory::readStandardTcpPortConfig(const std::u16string& portName, const std::u16string& serverName) {
  // Port "P1" gives ",XcvPort P1" on this computer and "\\srv1\,XcvPort P1" on server "\\srv1".
  const std::u16string xcvName =
      serverName.empty() ? u",XcvPort " + portName : serverName + u"\\,XcvPort " + portName;
  OpenedPrinter port(xcvName);
  if (!port) return false;
  CONFIG_INFO_DATA_1 request = {};
  // Version 1 of the request goes with the PORT_DATA_1 that receives the answer; the two must
  // change together.
  request.dwVersion = 1;
  PORT_DATA_1 data = {};
  DWORD needed = 0, status = 0;
  // The return value covers the call itself and status the monitor's own result, so both must be
  // good before data is used.
  if (!XcvDataW(port.get(), u"GetConfigInfo", reinterpret_cast<PBYTE>(&request), sizeof request,
                reinterpret_cast<PBYTE>(&data), sizeof data, &needed, &status) ||
      status != ERROR_SUCCESS)
    return false;
  snmpCommunity_ = fixedText(data.sztSNMPCommunity);
  lprQueueName_ = fixedText(data.sztQueue);
  hostName_ = fixedText(data.sztHostAddress);
  ipAddress_ = fixedText(data.sztIPAddress);
  // A 0 in the answer keeps the number already held, whereas the texts above are replaced even by
  // empty ones.
  if (data.dwPortNumber != 0) portNumber_ = static_cast<int>(data.dwPortNumber);
  if (data.dwSNMPDevIndex != 0) snmpIndex_ = static_cast<int>(data.dwSNMPDevIndex);
  return true;
}

void CPrinterInventory::readDriver(HANDLE printer) {
  DWORD needed = 0;
  // The sizing call is expected to fail with ERROR_INSUFFICIENT_BUFFER; any other outcome is taken
  // as a printer without driver information. Once a size has been reported, a failing second call
  // is an error and throws.
  if (GetPrinterDriverW(printer, nullptr, 6, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER ||
      needed == 0)
    return;  // no driver information: its fields stay empty
  std::vector<BYTE> buffer(needed);
  if (!GetPrinterDriverW(printer, nullptr, 6, buffer.data(), needed, &needed))
    throw PrinterNotFoundException(kNotFoundMessage);
  const auto* driver = reinterpret_cast<const DRIVER_INFO_6W*>(buffer.data());
  driverPath_ = spoolerText(driver->pDriverPath);
  dataFile_ = spoolerText(driver->pDataFile);
  configFile_ = spoolerText(driver->pConfigFile);
  helpFile_ = spoolerText(driver->pHelpFile);
  environment_ = spoolerText(driver->pEnvironment);
  driverMonitorName_ = spoolerText(driver->pMonitorName);
  defaultDataType_ = spoolerText(driver->pDefaultDataType);
}

bool CPrinterInventory::readJobs() {
  jobs_.clear();
  jobsListed_ = jobCursor_ = 0;
  OpenedPrinter printer(printerName_);
  if (!printer) return false;
  // The limit is the job count taken at construction, so a queue that has grown since is listed
  // only up to that number.
  const DWORD wanted = static_cast<DWORD>(std::max(jobCount_, 0));
  DWORD needed = 0, returned = 0;
  EnumJobsW(printer.get(), 0, wanted, 2, nullptr, 0, &needed, &returned);
  if (needed == 0) return false;
  // The JOB_INFO_2W array lies at the front of this buffer and its texts behind it, reached by
  // pointers into the same memory, so jobs_ must not be changed or resized while nextJob is
  // walking it.
  jobs_.assign(needed, 0);
  if (!EnumJobsW(printer.get(), 0, wanted, 2, jobs_.data(), needed, &needed, &returned) || returned == 0) {
    jobs_.clear();
    return false;
  }
  jobsListed_ = returned;
  return true;
}

bool CPrinterInventory::nextJob(InventoryJob& job) {
  // Also true when readJobs has not run or failed, as both counters are then 0. The buffer is
  // released after the last job, and a new walk needs readJobs again.
  if (jobCursor_ >= jobsListed_) {
    jobs_.clear();
    jobs_.shrink_to_fit();
    jobsListed_ = jobCursor_ = 0;
    return false;
  }
  const auto& info = reinterpret_cast<const JOB_INFO_2W*>(jobs_.data())[jobCursor_++];
  // A job may come without settings or texts: those fields stay 0 or empty.
  const DEVMODEW* devMode = info.pDevMode;
  // Callers may pass the same object each time; the reset keeps a value of the previous job from
  // showing through.
  job = InventoryJob();
  job.id = info.JobId;
  job.document = spoolerText(info.pDocument);
  job.userName = spoolerText(info.pUserName);
  job.totalPages = info.TotalPages;
  job.pagesPrinted = info.PagesPrinted;
  job.paperSize = devMode ? devMode->dmPaperSize : 0;
  job.duplex = duplexText(devMode);
  if (devMode) job.color = std::u16string(1, static_cast<char16_t>(devMode->dmColor));
  job.status = spoolerText(info.pStatus);
  job.submitted = utf8ToWide(std::to_string(info.Submitted.wDay) + "/" + std::to_string(info.Submitted.wMonth) + "/" +
                             std::to_string(info.Submitted.wYear));
  return true;
}

bool CPrinterInventory::getDeviceCapabilities(DeviceCapabilities& capabilities) const {
  OpenedPrinter printer(printerName_);
  if (!printer) return false;
  std::u16string device = printerName_;
  // Mode 0 returns the size needed, which can exceed DEVMODEW because the driver may append
  // private data; a negative result is a failure and is caught by the same test.
  const LONG size = DocumentPropertiesW(nullptr, printer.get(), device.data(), nullptr, nullptr, 0);
  if (size < static_cast<LONG>(sizeof(DEVMODEW))) return false;
  std::vector<BYTE> buffer(static_cast<size_t>(size));
  auto* devMode = reinterpret_cast<DEVMODEW*>(buffer.data());
  if (DocumentPropertiesW(nullptr, printer.get(), device.data(), devMode, nullptr, DM_OUT_BUFFER) != IDOK) return false;
  // The caller's object is replaced only now, so it is unchanged whenever false is returned.
  capabilities = DeviceCapabilities();
  capabilities.color = !hasField(devMode, DM_COLOR)             ? u"Undefined"
                       : devMode->dmColor == DMCOLOR_COLOR       ? u"Color"
                                                                 : u"B/W";
  // Orientation, copies and paper size stay empty or 0 when the driver does not report them, while
  // colour and collation have a text for that case.
  if (hasField(devMode, DM_ORIENTATION))
    capabilities.orientation = devMode->dmOrientation == DMORIENT_LANDSCAPE ? u"Landscape" : u"Potrait";
  capabilities.duplex = duplexText(devMode);
  capabilities.collate = !hasField(devMode, DM_COLLATE)   ? u"Not Supported"
                         : devMode->dmCollate == 1        ? u"Yes"
                                                          : u"Suppoted but turned off";
  if (hasField(devMode, DM_COPIES)) capabilities.copies = devMode->dmCopies;
  if (hasField(devMode, DM_PAPERSIZE)) capabilities.paperSize = devMode->dmPaperSize;
  return true;
}
