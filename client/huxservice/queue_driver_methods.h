// The driver step of a queue installation, by the install method the server
// names:
//
//   0  the printer tool with the Windows ntprint.inf
//   1  the printer tool with the inbox driver
//   2  a driver package through the printer tool (8: strict INF selection)
//   3  the service's INF installer with the Windows ntprint.inf
//   4  a driver package through the service's INF installer (9: strict)
//   5  no driver for this operating system
//   7  no driver installation: the printer on the model's installed driver
//   6, 10 and any other: nothing installed
//
// An install creates the queue's printer; an update leaves the queue's
// printer and port as they are and switches the printer to the new driver
// once it is in, through the temporary update printer for the methods that
// need a printer to install a driver (0, 1, 2, 7, 8).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace client {

class CHUXService;

// The printer that carries a driver during an update, so that the queue's
// printer changes only once the new driver is in.
inline constexpr char16_t kDriverUpdatePrinter[] = u"VelmoraDriverUpdateTempPrinter";

inline constexpr uint16_t kInstallMethodNoDriverForOs = 5;
inline constexpr uint16_t kInstallMethodClientTooOld = 10;

struct QueueDriver {
  uint16_t installMethod = 1;
  int32_t printToolMethod = 0;
  bool update = false;
  std::u16string printerName;  // the queue's printer (for an update, its current name)
  std::u16string model;
  std::u16string portName;     // the queue's port
  std::u16string packageId;    // the methods of a driver package
  std::u16string packageFile;  // the package archive's name in the driver folder
};

enum class DriverOutcome { Installed, Failed, NoDriverForOs };

// Installs the queue's driver (and for an install its printer). A failed
// update leaves the queue's printer on its old driver and no temporary
// printer behind.
DriverOutcome installQueueDriver(CHUXService& service, const QueueDriver& driver);

}  // namespace client
