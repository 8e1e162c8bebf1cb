// Installs one printer model's driver from one INF without the Windows
// printer tool: the model's install section, its files copied through a
// SetupAPI file queue, the language monitor and print processor the INF
// names, the driver registered with the spooler and, on request, a printer
// created on it. An object serves one installation; it keeps no INF open
// between calls.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/huxservice/inf_decorations.h"
#include "client/huxservice/scoped_inf.h"

class InfDriverInstaller {
 public:
  using MessageReceiver = std::function<void(const std::u16string&)>;

  InfDriverInstaller();

  // 1 when the driver is registered, else 0 with message() telling the
  // failed step. With the PnP check, a model the INF excludes from
  // selection is refused. The message also goes to the receiver.
  int installDriver(const std::u16string& infPath, const std::u16string& model, bool pnpCheck,
                    const MessageReceiver& receiver = {});

  // A local printer on the driver and port: 1 on success, else 0.
  int addPrinter(const std::u16string& driverName, const std::u16string& portName, const std::u16string& printerName);

  const std::u16string& message() const { return message_; }
  int status() const { return status_; }

 private:
  bool install(const std::u16string& infPath, const std::u16string& model, bool pnpCheck);
  bool openModelSection(const std::u16string& infPath, const std::u16string& model, bool pnpCheck);
  bool findModelSection(const std::u16string& model, bool pnpCheck);
  bool copyInfs();
  bool copyDriverFiles();
  bool queueCopySection(HSPFILEQ queue, const std::u16string& field);
  bool queueFile(HSPFILEQ queue, const std::u16string& sourceName, const std::u16string& targetName,
                 const std::u16string& destination);
  bool appendIncludes();
  bool registerDriver(const std::u16string& model);
  bool installLanguageMonitor(const std::u16string& dataSection, const std::u16string& environment,
                              std::u16string& monitorName);
  bool installPrintProcessor(const std::u16string& dataSection, const std::u16string& environment);
  std::optional<std::u16string> sectionText(const std::u16string& section, const char16_t* key) const;
  std::optional<std::u16string> dataOrInstallText(const std::u16string& dataSection, const char16_t* key) const;
  std::optional<INFCONTEXT> findInPlatformSections(const char16_t* baseSection, const std::u16string& key) const;
  std::u16string destinationDirectory(const std::u16string& section) const;
  bool fail(const std::u16string& message);
  bool failWithWindowsText();

  OsFacts os_;
  ScopedInf inf_;
  int status_ = 0;
  std::u16string message_;
  std::u16string infFolder_;
  std::u16string driverDirectory_;
  std::u16string installSection_;
  std::u16string hardwareId_;
  std::vector<std::u16string> dependentFiles_;
  std::u16string dataType_;
  std::u16string manufacturerSection_;
  std::u16string provider_;
  std::u16string printProcessor_ = u"WinPrint";
};

// The date and version of a DriverVer text ("06/21/2006,10.0.19041.1"):
// month, day and year split at "/" (at "-" when there is none), and the four
// version numbers packed high part first.
struct DriverVersion {
  FILETIME date{};
  DWORDLONG version = 0;
};
std::optional<DriverVersion> parseDriverVer(const std::u16string& text);
