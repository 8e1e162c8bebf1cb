// Held jobs as the service keeps them, made up in bulk for the benchmarks
// that need thousands: spooler information with a DEVMODE, a data file in
// the given spool folder named by the job's server job UUID, its queue,
// server and printer.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "client/huxservice/print_job.h"

namespace bench {

// The server job UUID of made-up job n.
inline std::string heldJobUuid(int n) {
  char uuid[40];
  std::snprintf(uuid, sizeof uuid, "3c9e8f10-2b4d-4e6a-8c1f-%012d", n);
  return uuid;
}

inline std::shared_ptr<client::CPrintJob> heldJob(int n, const std::u16string& spoolFolder) {
  const std::string number = std::to_string(n);
  const std::u16string id = u"-" + std::u16string(number.begin(), number.end());
  std::u16string printer = u"Velmora Follow Me", user = u"anna.berg", document = u"Quarterly report" + id;
  std::u16string machine = u"\\\\WS-0042", driver = u"Generic PostScript Driver", port = u"VELMORA:";
  DEVMODEW devMode{};
  devMode.dmSize = sizeof devMode;
  devMode.dmCopies = 1;
  devMode.dmPaperSize = 9;
  PRINTER_INFO_2W printerInfo{};
  printerInfo.pPrinterName = printer.data();
  printerInfo.pPortName = port.data();
  printerInfo.pDriverName = driver.data();
  printerInfo.pDevMode = &devMode;
  JOB_INFO_2W jobInfo{};
  jobInfo.JobId = n;
  jobInfo.pPrinterName = printer.data();
  jobInfo.pMachineName = machine.data();
  jobInfo.pUserName = user.data();
  jobInfo.pDocument = document.data();
  jobInfo.pDriverName = driver.data();
  jobInfo.TotalPages = 12;
  jobInfo.Size = 250000;

  const std::string uuid = heldJobUuid(n);
  auto job = std::make_shared<client::CPrintJob>();
  job->getJobInfoBlob(printerInfo, jobInfo);
  job->setDataFilePath(spoolFolder + u"\\" + std::u16string(uuid.begin(), uuid.end()) + client::kHeldJobSuffix);
  job->setQueueUuid(u"0b7d4c52-1e3a-4f6b-9d2e-7a8c5b4e3f21");
  job->setServerAddress(u"print.corp.example");
  job->setPrinterAddress(u"10.20.30.40");
  job->setUserDomain(u"CORP");
  job->setServerJobUuid(uuid);
  job->setServerPort(7001);
  job->setPrinterPort(9100);
  job->setDataSize(250000);
  return job;
}

}  // namespace bench
