/*
 * Drives printer drivers through their life with the public spooler calls: files are staged in the
 * driver folder, AddPrinterDriverExW installs them into its "3" subfolder, printers name the
 * driver, and deletion removes the files once nothing uses them. The fixture starts a spooler and
 * stages the default file set for each test, and addDriver registers a driver made of those files.
 * Results are checked both through the API and on the host's file system.
 */
#include <errhandlingapi.h>
#include <gtest/gtest.h>
#include <platform/paths.h>
#include <winerror.h>
#include <winspool.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "support/platform_process.h"

namespace {

const std::u16string kDriverFolder = u"C:\\Windows\\System32\\spool\\drivers\\x64";

// Stages a file in the driver folder, where installers put them before
// AddPrinterDriverExW.
void stage(const std::u16string& name) {
  auto folder = *platform::hostPath(kDriverFolder);
  std::filesystem::create_directories(folder);
  // The name is narrowed character by character, which is right for ASCII names alone.
  std::ofstream(folder / std::string(name.begin(), name.end())) << "driver file";
}

// The "3" is the subfolder of version 3 drivers, matching the cVersion that addDriver passes.
bool installedFileExists(const std::u16string& name) {
  return std::filesystem::exists(*platform::hostPath(kDriverFolder + u"\\3\\" + name));
}

// Registers a version 3 driver by bare file names. The strings are local copies because
// DRIVER_INFO_3W takes non-const pointers, and they live until the call returns.
BOOL addDriver(const char16_t* name, const char16_t* driverFile = u"unidrv.dll", LPWSTR environment = nullptr) {
  std::u16string n = name, driver = driverFile, data = u"model.gpd", config = u"unidrvui.dll";
  // A dependent file list ends with an empty string: the written \0 ends the name and the
  // literal's own terminator ends the list.
  WCHAR dependents[] = u"common.ini\0";
  DRIVER_INFO_3W info{};
  info.cVersion = 3;
  info.pName = n.data();
  info.pEnvironment = environment;
  info.pDriverPath = driver.data();
  info.pDataFile = data.data();
  info.pConfigFile = config.data();
  info.pDependentFiles = dependents;
  return AddPrinterDriverExW(nullptr, 3, reinterpret_cast<LPBYTE>(&info), APD_COPY_NEW_FILES);
}

class Drivers : public ::testing::Test {
 protected:
  // Runs after spooler_ is constructed, so the spooler is already started when the files are
  // staged.
  void SetUp() override {
    for (auto f : {u"unidrv.dll", u"model.gpd", u"unidrvui.dll", u"common.ini"}) stage(f);
  }
  testsupport::SpoolerProcess spooler_;
};

// The steps depend on each other: the driver is installed, a printer takes it into use, and it can
// be deleted once that printer is gone.
TEST_F(Drivers, AnAddedDriverIsInstalledListedAndNamedByItsPrinters) {
  ASSERT_TRUE(addDriver(u"Model 1000")) << GetLastError();
  EXPECT_TRUE(installedFileExists(u"unidrv.dll"));
  EXPECT_TRUE(installedFileExists(u"common.ini"));

  DWORD needed = 0, returned = 0;
  EXPECT_FALSE(EnumPrinterDriversW(nullptr, nullptr, 2, nullptr, 0, &needed, &returned));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  std::vector<BYTE> buffer(needed);
  ASSERT_TRUE(EnumPrinterDriversW(nullptr, nullptr, 2, buffer.data(), needed, &needed, &returned));
  ASSERT_EQ(returned, 1u);
  const auto* listed = reinterpret_cast<const DRIVER_INFO_2W*>(buffer.data());
  EXPECT_EQ(std::u16string(listed->pName), u"Model 1000");
  EXPECT_EQ(std::u16string(listed->pDriverPath), kDriverFolder + u"\\3\\unidrv.dll");

  PRINTER_INFO_2W printerInfo{};
  // The driver's name is in lower case on purpose, to show that the lookup ignores case.
  std::u16string printerName = u"Uses Model", port = u"FILE:", driver = u"model 1000";
  printerInfo.pPrinterName = printerName.data();
  printerInfo.pPortName = port.data();
  printerInfo.pDriverName = driver.data();
  HANDLE printer = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&printerInfo));
  ASSERT_NE(printer, nullptr);
  // The result is ignored, as this call is made for the size alone.
  GetPrinterDriverW(printer, nullptr, 6, nullptr, 0, &needed);
  buffer.assign(needed, 0);
  ASSERT_TRUE(GetPrinterDriverW(printer, nullptr, 6, buffer.data(), needed, &needed));
  const auto* six = reinterpret_cast<const DRIVER_INFO_6W*>(buffer.data());
  EXPECT_EQ(std::u16string(six->pName), u"Model 1000");  // as the driver spells it
  // The string is built up to the first terminator, so this compares the first file of the list.
  EXPECT_EQ(std::u16string(six->pDependentFiles), kDriverFolder + u"\\3\\common.ini");

  WCHAR name[] = u"Model 1000";
  // The printer still names the driver, so the delete must be refused and leave the driver in
  // place for the later one.
  EXPECT_FALSE(DeletePrinterDriverExW(nullptr, nullptr, name, DPD_DELETE_UNUSED_FILES, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINTER_DRIVER_IN_USE));
  ASSERT_TRUE(DeletePrinter(printer));
  ClosePrinter(printer);
  EXPECT_TRUE(DeletePrinterDriverExW(nullptr, nullptr, name, DPD_DELETE_UNUSED_FILES, 0));
  EXPECT_FALSE(installedFileExists(u"unidrv.dll"));
  // The driver went with the delete before, so its name is now unknown.
  EXPECT_FALSE(DeletePrinterDriverExW(nullptr, nullptr, name, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_PRINTER_DRIVER));
}

// Both drivers are built from the same four files. Deleting the first with DPD_DELETE_ALL_FILES
// must succeed and still leave the DLL that the second names.
TEST_F(Drivers, FilesAnotherDriverNamesStayWhenOneIsDeleted) {
  ASSERT_TRUE(addDriver(u"First"));
  ASSERT_TRUE(addDriver(u"Second"));
  WCHAR first[] = u"First";
  ASSERT_TRUE(DeletePrinterDriverExW(nullptr, nullptr, first, DPD_DELETE_ALL_FILES, 0));
  EXPECT_TRUE(installedFileExists(u"unidrv.dll"));
}

TEST_F(Drivers, BadDriversFailWithTheirErrors) {
  EXPECT_FALSE(addDriver(u"No Files", u"missing.dll"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  WCHAR environment[] = u"Windows 3.1";
  EXPECT_FALSE(addDriver(u"Old", u"unidrv.dll", environment));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ENVIRONMENT));
  // The zeroed record serves two cases. Level 4 is refused for its level whatever the record
  // holds; at level 3 the record, which names no driver and no files, is a bad parameter.
  DRIVER_INFO_3W info{};
  EXPECT_FALSE(AddPrinterDriverExW(nullptr, 4, reinterpret_cast<LPBYTE>(&info), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
  EXPECT_FALSE(AddPrinterDriverExW(nullptr, 3, reinterpret_cast<LPBYTE>(&info), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
