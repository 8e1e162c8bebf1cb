// A hooked printer on the spooler stand-in for the tests of held spooler
// jobs: its port has no monitor, so a job resumed on it waits to print until
// it is deleted, and its jobs are spooled whole and held paused, as a hooked
// printer's monitor holds them.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>
#include <winspool.h>

#include <memory>
#include <string>
#include <vector>

#include "client/huxservice/print_job.h"

namespace hookedtest {

// The printer as added, opened with all access; null when it was not added.
inline HANDLE addHookedPrinter(const std::u16string& printerName) {
  PRINTER_INFO_2W info{};
  std::u16string name = printerName, port = u"HOOKED:", driver = u"Generic Text";
  info.pPrinterName = name.data();
  info.pPortName = port.data();
  info.pDriverName = driver.data();
  HANDLE printer = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
  EXPECT_NE(printer, nullptr) << GetLastError();
  return printer;
}

// A job spooled whole and held paused; its spooler job id.
inline DWORD pausedJob(HANDLE printer) {
  std::u16string document = u"held";
  DOC_INFO_1W doc{document.data(), nullptr, nullptr};
  const DWORD id = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc));
  EXPECT_NE(id, 0u) << GetLastError();
  EXPECT_TRUE(SetJobW(printer, id, 0, nullptr, JOB_CONTROL_PAUSE)) << GetLastError();
  DWORD written = 0;
  char data[] = "page";
  EXPECT_TRUE(WritePrinter(printer, data, 4, &written));
  EXPECT_TRUE(EndDocPrinter(printer));
  return id;
}

// The job's status; 0 when the spooler does not list it.
inline DWORD jobStatus(HANDLE printer, DWORD id) {
  DWORD needed = 0;
  GetJobW(printer, id, 2, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  if (needed == 0 || !GetJobW(printer, id, 2, buffer.data(), needed, &needed)) return 0;
  return reinterpret_cast<const JOB_INFO_2W*>(buffer.data())->Status;
}

inline bool jobListed(HANDLE printer, DWORD id) {
  DWORD needed = 0;
  GetJobW(printer, id, 2, nullptr, 0, &needed);
  return needed != 0;
}

// The service's record of the spooler job of the printer.
inline std::shared_ptr<client::CPrintJob> spoolerJobRecord(const std::u16string& printerName, int32_t spoolerJobId) {
  std::u16string name = printerName;
  PRINTER_INFO_2W printer{};
  printer.pPrinterName = name.data();
  JOB_INFO_2W job{};
  job.pPrinterName = name.data();
  auto record = std::make_shared<client::CPrintJob>();
  record->getJobInfoBlob(printer, job);
  record->setSpoolerJobId(spoolerJobId);
  return record;
}

}  // namespace hookedtest
