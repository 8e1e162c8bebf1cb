// The inventory record of one printer installed on this computer: the
// spooler's printer and driver data, and where the printer's port sends its
// data (host, IP address, TCP port, LPR queue, SNMP settings) for the port
// kinds it understands.
#pragma once

#include <windows.h>

#include <exception>
#include <string>
#include <vector>

class PrinterNotFoundException : public std::exception {
 public:
  explicit PrinterNotFoundException(std::u16string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return "printer not found"; }
  const std::u16string& message() const { return message_; }

 private:
  std::u16string message_;
};

// One job of the printer, as nextJob gives it.
struct InventoryJob {
  DWORD id = 0;
  std::u16string document;
  std::u16string userName;
  DWORD totalPages = 0;
  DWORD pagesPrinted = 0;
  short paperSize = 0;          // from the job's DEVMODE; 0 without one
  std::u16string duplex;        // the capability texts' duplex rule
  std::u16string color;         // one character whose code is the colour setting; empty without a DEVMODE
  std::u16string status;
  std::u16string submitted;     // day/month/year, not padded
};

// The printer's default settings as texts (getDeviceCapabilities).
struct DeviceCapabilities {
  std::u16string color;
  std::u16string orientation;
  std::u16string duplex;
  std::u16string collate;
  short copies = 0;
  int paperSize = 0;
};

class CPrinterInventory {
 public:
  // Throws PrinterNotFoundException when the printer cannot be opened or read.
  explicit CPrinterInventory(const std::u16string& printerName);
  virtual ~CPrinterInventory() = default;

  std::u16string getPrinterName() const { return printerName_; }
  std::u16string getDriverName() const { return driverName_; }
  std::u16string getServerName() const { return serverName_; }
  std::u16string getShareName() const { return shareName_; }
  std::u16string getLocation() const { return location_; }
  std::u16string getComment() const { return comment_; }
  int getAveragePpm() const { return averagePpm_; }
  std::u16string getDefaultDataType() const { return defaultDataType_; }
  std::u16string getPortName() const { return portName_; }
  std::u16string getPrintProcessor() const { return printProcessor_; }
  std::u16string getDriverMonitorName() const { return driverMonitorName_; }
  std::u16string getEnvironment() const { return environment_; }
  std::u16string getDriverPath() const { return driverPath_; }
  std::u16string getConfigFile() const { return configFile_; }
  std::u16string getHelpFile() const { return helpFile_; }
  std::u16string getDataFile() const { return dataFile_; }
  std::u16string getPortMonitor() const { return portMonitor_; }
  std::u16string getSnmpCommunity() const { return snmpCommunity_; }
  std::u16string getLprQueueName() const { return lprQueueName_; }
  std::u16string getHostName() const { return hostName_; }
  std::u16string getIpAddress() const { return ipAddress_; }
  int getJobCount() const { return jobCount_; }
  int getPortNumber() const { return portNumber_; }
  int getSnmpIndex() const { return snmpIndex_; }

  // Reads the port's settings from the Standard TCP/IP Port monitor
  // ("GetConfigInfo"); false when the port cannot be asked.
  bool readStandardTcpPortConfig(const std::u16string& portName, const std::u16string& serverName);

  // Lists the printer's jobs (up to its job count) for nextJob; false when
  // the printer cannot be opened or reports none.
  bool readJobs();
  // The next listed job; false after the last one.
  bool nextJob(InventoryJob& job);

  // The printer's default settings; false when they cannot be read.
  bool getDeviceCapabilities(DeviceCapabilities& capabilities) const;

 private:
  void readPort(const std::u16string& serverName);
  void readHpTcpPort();
  bool readLprPortName();
  void readDriver(HANDLE printer);

  std::u16string printerName_;
  std::u16string driverName_;
  std::u16string serverName_;
  std::u16string shareName_;
  std::u16string location_;
  std::u16string comment_;
  int averagePpm_ = 0;
  std::u16string defaultDataType_;
  std::u16string portName_;
  std::u16string printProcessor_;
  std::u16string driverMonitorName_;
  std::u16string environment_;
  std::u16string driverPath_;
  std::u16string configFile_;
  std::u16string helpFile_;
  std::u16string dataFile_;
  std::u16string portMonitor_;
  std::u16string snmpCommunity_;
  std::u16string lprQueueName_;
  std::u16string hostName_;
  std::u16string ipAddress_;
  int jobCount_ = 0;
  int portNumber_ = 0;
  int snmpIndex_ = 0;
  std::vector<BYTE> jobs_;
  DWORD jobsListed_ = 0;
  DWORD jobCursor_ = 0;
};

// The monitor (its file name) of the named port, from the spooler's level-2
// port list; ports without a description are not considered. False when the
// port is not found.
bool findPortMonitorName(const std::u16string& portName, std::u16string& monitorName);

// The duplex text of a DEVMODE's duplex setting, as the inventory reports it.
std::u16string duplexText(const DEVMODEW* devMode);
