// A machine whose spooler stand-in hosts portshim.dll in place of the
// Standard TCP/IP Port monitor (as the product's installer registers it),
// wrapping the stand-in's tcpmon.dll; the shim's spool folder
// C:\VelmoraSpool; a printer receiver on loopback behind Standard TCP/IP
// ports; and the shim's settings as each test gives them.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "printer_receiver.h"
#include "support/platform_process.h"
#include "support/wait.h"

namespace shimtest {

inline constexpr const char16_t* kSpoolFolder = u"C:\\VelmoraSpool";
inline constexpr const char16_t* kProductKey = u"SOFTWARE\\Velmora";
inline constexpr const char16_t* kTcpMonitorName = u"Standard TCP/IP Port";

// A DWORD or string setting under HKLM SOFTWARE\Velmora.
void setSetting(const std::u16string& name, DWORD value);
void setSettingText(const std::u16string& name, const std::u16string& value);
// Registers the shim under the Standard TCP/IP Port monitor's name, or gives
// the name back to tcpmon.dll.
void registerShim(bool shim = true);
// A product queue for the printer: tagged with the queue, or only named by
// its currentLocalName, and a local-printer queue or not.
void addQueue(const std::u16string& queueUuid, const std::u16string& printerName, bool tagged, bool localPrinter);
std::u16string printerTag(const std::u16string& printerName);

// The account name of this process's user, as the spooler records jobs.
std::u16string callerName();

std::filesystem::path portLogFile();
std::string readFile(const std::filesystem::path& path);
// The files in the spool folder, the port log aside.
std::vector<std::filesystem::path> spoolFiles();

class ShimSpooler : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // (Re)starts the spooler, which loads the registered monitor anew.
  void startSpooler();
  void stopSpooler();
  // A raw Standard TCP/IP port to the receiver, through the monitor's Xcv.
  void addTcpPort(const std::u16string& port);
  // A printer on the port; the printer handle stays open for the test.
  HANDLE addPrinter(const std::u16string& name, const std::u16string& port);
  // The spooler's jobs of the printer.
  size_t queuedJobs(HANDLE printer);
  // The spooler's ports at level 2: name, monitor and description of each.
  std::vector<std::u16string> enumeratedPorts();

  peers::PrinterReceiver receiver_;
  std::unique_ptr<testsupport::SpoolerProcess> spooler_;
  std::vector<HANDLE> printers_;
};

}  // namespace shimtest
