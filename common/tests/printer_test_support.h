// Printers on the spooler stand-in for the tests of the printer modules: a
// spooler process on the test's machine root, and printers added as an
// installer adds them.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>
#include <winspool.h>

#include <memory>
#include <string>
#include <vector>

#include "support/platform_process.h"

namespace printertest {

struct PrinterSetup {
  std::u16string name;
  std::u16string port = u"FILE:";
  std::u16string driver = u"Office Laser";
  std::u16string shareName;
  std::u16string location;
  std::u16string comment;
};

inline void addPrinter(const PrinterSetup& setup) {
  PrinterSetup p = setup;
  std::u16string processor = u"WinPrint", type = u"RAW";
  PRINTER_INFO_2W info = {};
  info.pPrinterName = p.name.data();
  info.pPortName = p.port.data();
  info.pDriverName = p.driver.data();
  info.pShareName = p.shareName.empty() ? nullptr : p.shareName.data();
  info.pLocation = p.location.data();
  info.pComment = p.comment.data();
  info.pPrintProcessor = processor.data();
  info.pDatatype = type.data();
  HANDLE handle = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
  ASSERT_NE(handle, nullptr) << GetLastError();
  ClosePrinter(handle);
}

inline void addPrinter(const std::u16string& name, const std::u16string& port = u"FILE:") {
  PrinterSetup setup;
  setup.name = name;
  setup.port = port;
  addPrinter(setup);
}

// Deletes every printer, so that each test starts from none.
inline void deleteAllPrinters() {
  DWORD needed = 0, returned = 0;
  EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, nullptr, 0, &needed, &returned);
  std::vector<BYTE> buffer(needed);
  if (!needed || !EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 4, buffer.data(), needed, &needed, &returned)) return;
  for (DWORD i = 0; i < returned; ++i) {
    HANDLE printer = nullptr;
    PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (!OpenPrinterW(reinterpret_cast<PRINTER_INFO_4W*>(buffer.data())[i].pPrinterName, &printer, &all)) continue;
    DeletePrinter(printer);
    ClosePrinter(printer);
  }
}

// A spooler for each test, with no printers.
class SpoolerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    spooler_ = std::make_unique<testsupport::SpoolerProcess>();
    deleteAllPrinters();
  }
  void TearDown() override { spooler_.reset(); }

  std::unique_ptr<testsupport::SpoolerProcess> spooler_;
};

}  // namespace printertest
