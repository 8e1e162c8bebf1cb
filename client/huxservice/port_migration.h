// Moving queue printers between the kinds of port the service settings
// choose: ports of the product's monitor named "Velmora...", ports named
// with the queue UUID and ports named like the printer, on the product's
// monitor or the Standard TCP/IP Port monitor. A run lists the local queue
// printers once (`CPrinterMigrator`) and moves those of one source kind to
// the target kind, reporting each move to the event log. A failed move
// leaves the printer on its old port.
#pragma once

#include <windows.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/huxservice/queue_work.h"
#include "common/event_log.h"

namespace client {

std::string portTypeName(int typeId);
std::string portMonitorKindName(int monitorKind);

// Migration results.
inline constexpr int kNothingToMigrate = 0, kMigrated = 1, kMigrationFailed = 2, kTargetNameEmpty = 3;

// One queue printer and the port it uses.
class CPortType {
 public:
  CPortType(const std::u16string& portName, const std::u16string& printerName, const std::u16string& monitorName);
  virtual ~CPortType() = default;
  // Moves the printer to a port of the target kind; one of the results
  // above, `error` the failing call's code.
  virtual int migrate(const PortTypeSpec& target, DWORD& error) = 0;
  virtual PortTypeSpec getType() const = 0;
  // Ends the current line and hands back everything logged so far.
  std::string takeLogText();

 protected:
  int migrateSteps(const PortTypeSpec& target, DWORD& error, bool emptyNameIsItsOwnResult);
  // The shared port of the product's monitor is never deleted.
  virtual bool keepsOldPort() const { return false; }
  int monitorKind() const { return monitorKind_; }

 private:
  std::u16string getTargetPortName(int typeId) const;
  bool createTargetPort(std::u16string& name, int monitorKind, int typeId, DWORD& error);
  bool createPort(const std::u16string& name, int monitorKind, DWORD& error);
  bool setPrinterPort(const std::u16string& printerName, const std::u16string& portName, DWORD& error);
  void deletePort(const std::u16string& portName);
  void logWide(const std::u16string& text);

  std::u16string queueUuid_, queueIp_;
  DWORD queuePort_ = 0;
  std::u16string queueLprName_, printerName_, portName_, monitorName_;
  int monitorKind_ = 0;
  std::ostringstream log_;
};

class CVelmoraPortType : public CPortType {
 public:
  using CPortType::CPortType;
  int migrate(const PortTypeSpec& target, DWORD& error) override { return migrateSteps(target, error, false); }
  PortTypeSpec getType() const override { return {monitorKind(), kPortTypeVelmora}; }

 protected:
  bool keepsOldPort() const override { return true; }
};

class CUuidPortType : public CPortType {
 public:
  using CPortType::CPortType;
  int migrate(const PortTypeSpec& target, DWORD& error) override { return migrateSteps(target, error, false); }
  PortTypeSpec getType() const override { return {monitorKind(), kPortTypeUuid}; }
};

class CPrinterNamePortType : public CPortType {
 public:
  using CPortType::CPortType;
  int migrate(const PortTypeSpec& target, DWORD& error) override { return migrateSteps(target, error, true); }
  PortTypeSpec getType() const override { return {monitorKind(), kPortTypePrinterName}; }
};

// The port object for a printer's port, by the port's name; none for a
// name of no known form.
std::shared_ptr<CPortType> makePortType(const std::u16string& portName, const std::u16string& printerName,
                                        const std::u16string& monitorName);

// One migration run over the local queue printers that are (or are not)
// follow-print queues. The log mask's bits 2, 4 and 8 let information,
// warnings and errors through to the event log.
inline constexpr unsigned kLogInformation = 2, kLogWarning = 4, kLogError = 8;
class CPrinterMigrator {
 public:
  CPrinterMigrator(unsigned logMask, bool followPrint);
  // Moves the printers whose port matches the source filter; how many moved.
  int Migrate(const PortTypeSpec& source, const PortTypeSpec& target);
  size_t printerCount() const { return ports_.size(); }

  static std::string describeMigration(const PortTypeSpec& source, const PortTypeSpec& target);
  static bool matchesSource(const PortTypeSpec& type, const PortTypeSpec& source);

 private:
  bool Initialize(bool followPrint);
  void report(EventSinkLevel level, const char* function, int line, const std::string& text) const;

  unsigned logMask_;
  std::vector<std::shared_ptr<CPortType>> ports_;
};

}  // namespace client
