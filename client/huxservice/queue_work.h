// The queue, driver and port work the service asks of the printer queue
// management: installing, updating, hooking, unhooking and migrating queues,
// purging a printer's spooler jobs and moving ports. One interface, so that
// the service can be run against a fake in tests.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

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
  void listQueueKeys() override;
  bool purgePrinterJobs(const std::u16string&, const std::vector<DWORD>&) override;
  int migratePorts(unsigned, int, const PortTypeSpec&, const PortTypeSpec&) override;

 private:
  void notYet(const char* operation);
  WorkLog log_;
};

class CHUXService;

// The queue work of the service: installing, updating and removing queues,
// clearing stale queue records, purging printers and moving ports; hooking
// and unhooking as PendingQueueWork.
class ServiceQueueWork : public PendingQueueWork {
 public:
  ServiceQueueWork(CHUXService& service, WorkLog log) : PendingQueueWork(log), service_(service) {}
  ServicePipeResult installQueue(const std::u16string& queueUuid, std::u16string& printerName, uint8_t update,
                                 const std::u16string& serverUuid) override;
  bool removeQueue(const std::u16string& queueUuid) override;
  void listQueueKeys() override;
  bool purgePrinterJobs(const std::u16string& printerName, const std::vector<DWORD>& keepJobIds) override;
  int migratePorts(unsigned logMask, int mode, const PortTypeSpec& source, const PortTypeSpec& target) override;

 private:
  CHUXService& service_;
};

}  // namespace client
