// The queue, driver and port work the service asks of the printer queue
// management: installing, updating, hooking, unhooking and migrating queues,
// purging a printer's spooler jobs and moving ports. One interface, so that
// the service can be run against a fake in tests.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "client/huxservice/service_pipe.h"

namespace client {

// A port naming form for port migration: (type id, monitor kind).
struct PortTypeSpec {
  PortTypeSpec(int monitorKind, int typeId) : typeId(typeId), monitorKind(monitorKind) {}
  int typeId;
  int monitorKind;
};

// Port type ids and monitor kinds.
inline constexpr int kPortTypeVelmora = 1, kPortTypeUuid = 2, kPortTypePrinterName = 4, kPortTypeAny = 7;
inline constexpr int kMonitorOwn = 1, kMonitorStandardTcp = 2, kMonitorAny = 3;

// A printer that may have a replacement queue on the server: a printer of
// the machine, from its inventory, or a user's printer connection, as the
// user's request describes it. Texts as the spooler and its port give them.
struct MigratingPrinter {
  std::u16string printerName, userName, userDomain, shareName, serverName, driverName, location, comment,
      portMonitor, portName;
  std::u16string address;          // the IP address, else the host name
  std::u16string resolvedAddress;  // the address as an IPv4 text
  std::u16string lprQueueName, snmpCommunity;
  uint16_t portNumber = 0;
  uint8_t snmpIndex = 0;
  std::u16string defaultPrinterName;  // the requesting user's
  uint8_t connection = 0;             // 1: a per-user connection that its requester removes itself
};

class QueueWork {
 public:
  virtual ~QueueWork() = default;
  virtual ServicePipeResult installQueue(const std::u16string& queueUuid, std::u16string& printerName, uint8_t update,
                                         const std::u16string& serverUuid) = 0;
  virtual bool removeQueue(const std::u16string& queueUuid) = 0;
  virtual ServicePipeResult hookPrinter(const std::u16string& printerName, const std::u16string& userName,
                                        const std::u16string& userDomain, const volatile uint8_t* shutdownFlag,
                                        uint8_t automatic) = 0;
  virtual bool unhookPrinter(const std::u16string& queueUuid, const std::u16string& userName,
                             const std::u16string& userDomain) = 0;
  virtual ServicePipeResult migratePrinter(const MigratingPrinter& printer) = 0;
  // Deletes the records of the queues whose printer is gone (hooked
  // printers' queues excepted).
  virtual void listQueueKeys() = 0;
  // Deletes the printer's spooler jobs except those the service holds
  // (`keepJobIds`); true when the printer opened.
  virtual bool purgePrinterJobs(const std::u16string& printerName, const std::vector<DWORD>& keepJobIds) = 0;
  // Moves the printers of one migrator (mode 0: the queues that are not
  // follow-print queues, 1: the follow-print queues) from the source to the
  // target port type; the number of printers moved.
  virtual int migratePorts(unsigned logMask, int mode, const PortTypeSpec& source, const PortTypeSpec& target) = 0;
};

// The work as far as it is built: each call logs why it cannot be done yet
// (through the given writer, at warning level) and returns the failure code.
using WorkLog = void (*)(const std::string& message);
class PendingQueueWork : public QueueWork {
 public:
  explicit PendingQueueWork(WorkLog log) : log_(log) {}
  ServicePipeResult installQueue(const std::u16string&, std::u16string&, uint8_t, const std::u16string&) override;
  bool removeQueue(const std::u16string&) override;
  ServicePipeResult hookPrinter(const std::u16string&, const std::u16string&, const std::u16string&,
                                const volatile uint8_t*, uint8_t) override;
  bool unhookPrinter(const std::u16string&, const std::u16string&, const std::u16string&) override;
  ServicePipeResult migratePrinter(const MigratingPrinter&) override;
  void listQueueKeys() override;
  bool purgePrinterJobs(const std::u16string&, const std::vector<DWORD>&) override;
  int migratePorts(unsigned, int, const PortTypeSpec&, const PortTypeSpec&) override;

 private:
  void notYet(const char* operation);
  WorkLog log_;
};

// The queue work of the service: installing, updating and removing queues,
// port migration, hooking, unhooking and migrating printers, the clean-up
// of stale queue records and the purge of a hooked printer. The work acts
// for the process's one service object.
class ServiceQueueWork : public PendingQueueWork {
 public:
  using PendingQueueWork::PendingQueueWork;
  ServicePipeResult installQueue(const std::u16string& queueUuid, std::u16string& printerName, uint8_t update,
                                 const std::u16string& serverUuid) override;
  bool removeQueue(const std::u16string& queueUuid) override;
  int migratePorts(unsigned logMask, int mode, const PortTypeSpec& source, const PortTypeSpec& target) override;
  ServicePipeResult hookPrinter(const std::u16string& printerName, const std::u16string& userName,
                                const std::u16string& userDomain, const volatile uint8_t* shutdownFlag,
                                uint8_t automatic) override;
  bool unhookPrinter(const std::u16string& queueUuid, const std::u16string& userName,
                     const std::u16string& userDomain) override;
  ServicePipeResult migratePrinter(const MigratingPrinter& printer) override;
  void listQueueKeys() override;
  bool purgePrinterJobs(const std::u16string& printerName, const std::vector<DWORD>& keepJobIds) override;
};

}  // namespace client
