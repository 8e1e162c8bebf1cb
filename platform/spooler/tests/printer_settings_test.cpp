/*
 * Checks the settings a spooler keeps for a printer: its record, its DEVMODEs, the default
 * printer, the user's connections and the data stored in the printer's keys. The fixture starts a
 * spooler process and adds a printer named Office, whose handle its tests work through; the
 * connections test starts a spooler of its own and adds no local printer. Variable-sized reads
 * first ask for the size and then call again with a buffer. Changes are confirmed by reading them
 * back.
 */
#include <errhandlingapi.h>
#include <gtest/gtest.h>
#include <winerror.h>
#include <winspool.h>
#include <winreg.h>
#include <winuser.h>

#include <cstring>
#include <vector>

#include "support/platform_process.h"

namespace {

// spooler_ is constructed before SetUp runs and destroyed after TearDown, so the printer is added
// and its handle closed while the spooler process is running.
class PrinterSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    // Zeroed, so every string that isn't set below goes to the spooler as a null pointer.
    PRINTER_INFO_2W info{};
    std::u16string name = u"Office", port = u"FILE:", driver = u"Generic Text";
    info.pPrinterName = name.data();
    info.pPortName = port.data();
    info.pDriverName = driver.data();
    printer_ = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
    ASSERT_NE(printer_, nullptr) << GetLastError();
  }
  void TearDown() override { ClosePrinter(printer_); }

  // Returns the raw buffer for the level. Its strings and DEVMODE are reached through pointers
  // into that buffer, so the caller has to keep it for as long as it uses them.
  std::vector<BYTE> get(DWORD level) {
    DWORD needed = 0;
    GetPrinterW(printer_, level, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    EXPECT_TRUE(GetPrinterW(printer_, level, buffer.data(), needed, &needed)) << GetLastError();
    return buffer;
  }

  // Serves levels 8 and 9 alike, since both structures consist of one DEVMODE pointer. The result
  // points into buffer: with a temporary, as in devModeAt(get(8)), it may be used within that
  // statement but not stored.
  const DEVMODEW* devModeAt(const std::vector<BYTE>& buffer) {
    return reinterpret_cast<const PRINTER_INFO_8W*>(buffer.data())->pDevMode;
  }

  testsupport::SpoolerProcess spooler_;
  HANDLE printer_ = nullptr;
};

TEST_F(PrinterSettings, LevelTwoAndFiveChangeTheRecord) {
  // Level 2 carries the whole record, so the test starts from the current one and replaces two
  // strings; a structure built from nothing would send empty values for the rest. The strings have
  // to outlive the SetPrinterW call.
  auto two = get(2);
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(two.data());
  std::u16string location = u"Room 12", comment = u"colour laser";
  info->pLocation = location.data();
  info->pComment = comment.data();
  ASSERT_TRUE(SetPrinterW(printer_, 2, two.data(), 0)) << GetLastError();
  auto again = get(2);
  EXPECT_EQ(std::u16string(reinterpret_cast<PRINTER_INFO_2W*>(again.data())->pLocation), u"Room 12");

  PRINTER_INFO_5W five{};
  std::u16string port = u"LPT1:";
  five.pPortName = port.data();
  // The attributes are given as a complete set and not as bits to add, so the local flag is passed
  // along with the new one.
  five.Attributes = PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS;
  ASSERT_TRUE(SetPrinterW(printer_, 5, reinterpret_cast<LPBYTE>(&five), 0));
  auto readBack = get(5);
  const auto* five2 = reinterpret_cast<PRINTER_INFO_5W*>(readBack.data());
  EXPECT_EQ(std::u16string(five2->pPortName), u"LPT1:");
  EXPECT_TRUE(five2->Attributes & PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS);

  EXPECT_FALSE(SetPrinterW(printer_, 3, readBack.data(), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
}

TEST_F(PrinterSettings, LevelTwoWithANewNameRenamesThePrinter) {
  auto two = get(2);
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(two.data());
  std::u16string renamed = u"Office (renamed)";
  info->pPrinterName = renamed.data();
  ASSERT_TRUE(SetPrinterW(printer_, 2, two.data(), 0));
  HANDLE old = nullptr;
  WCHAR oldName[] = u"Office";
  EXPECT_FALSE(OpenPrinterW(oldName, &old, nullptr));
  // The handle was opened under the old name and still works after the rename. The temporary
  // buffer lives until the end of the statement, long enough for the name to be copied.
  EXPECT_EQ(std::u16string(reinterpret_cast<PRINTER_INFO_2W*>(get(2).data())->pPrinterName), renamed);
}

TEST_F(PrinterSettings, DocumentPropertiesStartsFromTheCallersOwnDevModeElseTheGlobalOne) {
  // With neither buffers nor mode flags, the call returns the number of bytes a DEVMODE for this
  // printer needs.
  const LONG size = DocumentPropertiesW(nullptr, printer_, nullptr, nullptr, nullptr, 0);
  // Strictly larger than the public structure, so a buffer of sizeof(DEVMODEW) would be too small;
  // the buffers below are sized from this value.
  ASSERT_GT(size, static_cast<LONG>(sizeof(DEVMODEW)));
  std::vector<BYTE> buffer(size);
  auto* devMode = reinterpret_cast<DEVMODEW*>(buffer.data());
  ASSERT_EQ(DocumentPropertiesW(nullptr, printer_, nullptr, devMode, nullptr, DM_OUT_BUFFER), IDOK);
  EXPECT_EQ(devMode->dmSize, sizeof(DEVMODEW));
  EXPECT_EQ(std::u16string(devMode->dmDeviceName), u"Office");
  EXPECT_EQ(devMode->dmCopies, 1);

  // The global DEVMODE: landscape.
  devMode->dmOrientation = DMORIENT_LANDSCAPE;
  PRINTER_INFO_8W eight{devMode};
  ASSERT_TRUE(SetPrinterW(printer_, 8, reinterpret_cast<LPBYTE>(&eight), 0));
  EXPECT_EQ(devModeAt(get(8))->dmOrientation, DMORIENT_LANDSCAPE);
  EXPECT_EQ(devModeAt(get(9)), nullptr);  // the caller has none of its own yet

  // The caller's own: three copies; documents start from it.
  devMode->dmCopies = 3;
  PRINTER_INFO_9W nine{devMode};
  ASSERT_TRUE(SetPrinterW(printer_, 9, reinterpret_cast<LPBYTE>(&nine), 0));
  EXPECT_EQ(devModeAt(get(9))->dmCopies, 3);
  // The same buffer was stored at level 8 while it still said one copy, so the two levels must be
  // kept apart: three copies for the caller, one in the global DEVMODE.
  EXPECT_EQ(devModeAt(get(8))->dmCopies, 1);

  std::vector<BYTE> merged(size);
  DEVMODEW request{};
  request.dmSize = sizeof request;
  // dmFields tells which members of the request count. Orientation isn't named, so its zero must
  // not replace the stored landscape.
  request.dmFields = DM_DUPLEX | DM_COPIES;
  request.dmDuplex = DMDUP_VERTICAL;
  request.dmCopies = -4;  // invalid: ignored as a driver does
  auto* out = reinterpret_cast<DEVMODEW*>(merged.data());
  ASSERT_EQ(DocumentPropertiesW(nullptr, printer_, nullptr, out, &request, DM_IN_BUFFER | DM_OUT_BUFFER), IDOK);
  EXPECT_EQ(out->dmDuplex, DMDUP_VERTICAL);
  // The rejected -4 falls back to the caller's own three copies, not to the global value of one.
  // Duplex comes from the request, and orientation from the caller's stored DEVMODE.
  EXPECT_EQ(out->dmCopies, 3);
  EXPECT_EQ(out->dmOrientation, DMORIENT_LANDSCAPE);

  // A DEVMODE of a size the driver does not read is refused.
  request.dmSize = 12;
  SetLastError(0);
  // A failure is reported as -1, while the successful calls above return IDOK.
  EXPECT_EQ(DocumentPropertiesW(nullptr, printer_, nullptr, out, &request, DM_IN_BUFFER | DM_OUT_BUFFER), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(PrinterSettings, TheDefaultPrinterFollowsTheSizeProtocol) {
  DWORD size = 0;
  // Adding a printer doesn't make it the default. With none chosen, the size query fails with "not
  // found" instead of reporting a size.
  EXPECT_FALSE(GetDefaultPrinterW(nullptr, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(SetDefaultPrinterW(u"Nowhere"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
  ASSERT_TRUE(SetDefaultPrinterW(u"office"));  // names ignore case
  EXPECT_FALSE(GetDefaultPrinterW(nullptr, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // Counted in characters and not in bytes: six for "Office" and one for the terminating NUL.
  EXPECT_EQ(size, 7u);
  WCHAR name[7];
  ASSERT_TRUE(GetDefaultPrinterW(name, &size));
  EXPECT_EQ(std::u16string(name), u"Office");  // as the spooler spells it
}

}  // namespace

namespace {

TEST(PrinterConnections, AreTheUsersOwnAndListedWithTheLocalPrinters) {
  testsupport::SpoolerProcess spooler;
  HKEY key = nullptr;
  // A backslash separates keys in a registry path, so the connection's key name has commas in
  // their place: ",,printsrv,Floor 3" must come back below as "\\printsrv\Floor 3".
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Printers\\Connections\\,,printsrv,Floor 3", 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string port = u"IP_10.0.0.9";
  // The registry takes the size in bytes with the terminating NUL: 11 characters make (11 + 1) * 2
  // = 24.
  RegSetValueExW(key, u"Port", 0, REG_SZ, reinterpret_cast<const BYTE*>(port.c_str()),
                 static_cast<DWORD>((port.size() + 1) * 2));
  RegCloseKey(key);

  DWORD needed = 0, returned = 0;
  EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, nullptr, 0, &needed, &returned);
  std::vector<BYTE> buffer(needed);
  ASSERT_TRUE(EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 2, buffer.data(), needed,
                            &needed, &returned));
  // This test adds no local printer, so the single entry has to be the connection.
  ASSERT_EQ(returned, 1u);
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  EXPECT_EQ(std::u16string(info->pPrinterName), u"\\\\printsrv\\Floor 3");
  EXPECT_EQ(std::u16string(info->pPortName), port);
  EXPECT_TRUE(info->Attributes & PRINTER_ATTRIBUTE_NETWORK);

  WCHAR name[] = u"\\\\printsrv\\Floor 3";
  EXPECT_TRUE(DeletePrinterConnectionW(name));
  // The first call removed the connection, so the same name is now unknown.
  EXPECT_FALSE(DeletePrinterConnectionW(name));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
  // The earlier buffer is large enough, since the list can only have become shorter. An empty list
  // is a success with a count of zero, not an error.
  ASSERT_TRUE(EnumPrintersW(PRINTER_ENUM_CONNECTIONS, nullptr, 2, buffer.data(), needed, &needed, &returned));
  EXPECT_EQ(returned, 0u);
}

}  // namespace

namespace {

TEST_F(PrinterSettings, PrinterDataLivesInTheKeysOfThePrinter) {
  DWORD copies = 3;
  EXPECT_EQ(SetPrinterDataExW(printer_, u"PrinterDriverData", u"Copies", REG_DWORD, reinterpret_cast<LPBYTE>(&copies),
                              sizeof copies),
            static_cast<DWORD>(ERROR_SUCCESS));
  std::u16string location = u"Room 9";
  // Writes into a key two levels down without creating either level first. The key list checked
  // further on depends on "Extra" existing under "DsSpooler".
  EXPECT_EQ(SetPrinterDataExW(printer_, u"DsSpooler\\Extra", u"location", REG_SZ,
                              reinterpret_cast<LPBYTE>(location.data()), static_cast<DWORD>((location.size() + 1) * 2)),
            static_cast<DWORD>(ERROR_SUCCESS));

  DWORD type = 0, needed = 0, read = 0;
  // The printer data functions return their error code directly, so these checks don't look at
  // GetLastError. A missing buffer gives ERROR_MORE_DATA along with the size.
  EXPECT_EQ(GetPrinterDataExW(printer_, u"PrinterDriverData", u"Copies", &type, nullptr, 0, &needed),
            static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(needed, 4u);
  EXPECT_EQ(GetPrinterDataExW(printer_, u"PrinterDriverData", u"Copies", &type, reinterpret_cast<LPBYTE>(&read), 4,
                              &needed),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(read, 3u);
  EXPECT_EQ(GetPrinterDataExW(printer_, u"PrinterDriverData", u"Missing", &type, nullptr, 0, &needed),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  // The key list: "DsSpooler" has one subkey; a key without subkeys lists
  // none (two NULs); a missing key is an error, not an empty list.
  WCHAR list[64];
  EXPECT_EQ(EnumPrinterKeyW(printer_, u"DsSpooler", nullptr, 0, &needed), static_cast<DWORD>(ERROR_MORE_DATA));
  // The size is in bytes: "Extra" with its NUL takes 12, and the NUL that closes the list adds 2,
  // making 14.
  EXPECT_EQ(needed, sizeof(u"Extra") + 2);
  ASSERT_EQ(EnumPrinterKeyW(printer_, u"DsSpooler", list, sizeof list, &needed), static_cast<DWORD>(ERROR_SUCCESS));
  // The string ends at the first NUL, so this reads the first name in the list; the size checked
  // above leaves no room for a second.
  EXPECT_EQ(std::u16string(list), u"Extra");
  EXPECT_EQ(EnumPrinterKeyW(printer_, u"DsSpooler\\Extra", nullptr, 0, &needed), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(needed, 4u);
  EXPECT_EQ(EnumPrinterKeyW(printer_, u"Nowhere", nullptr, 0, &needed), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  DWORD returned = 0;
  EXPECT_EQ(EnumPrinterDataExW(printer_, u"PrinterDriverData", nullptr, 0, &needed, &returned),
            static_cast<DWORD>(ERROR_MORE_DATA));
  std::vector<BYTE> values(needed);
  ASSERT_EQ(EnumPrinterDataExW(printer_, u"PrinterDriverData", values.data(), needed, &needed, &returned),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(returned, 1u);
  // The entries stand at the front of the buffer and their names are reached by pointer, so values
  // must outlive entry.
  const auto* entry = reinterpret_cast<const PRINTER_ENUM_VALUESW*>(values.data());
  EXPECT_EQ(std::u16string(entry->pValueName), u"Copies");
  EXPECT_EQ(entry->cbData, 4u);

  EXPECT_EQ(DeletePrinterDataExW(printer_, u"PrinterDriverData", u"Copies"), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(GetPrinterDataExW(printer_, u"PrinterDriverData", u"Copies", &type, nullptr, 0, &needed),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // A key path that starts with a backslash is refused, which keeps callers from naming a key
  // outside the printer's own.
  EXPECT_EQ(SetPrinterDataExW(printer_, u"\\Outside", u"v", REG_DWORD, reinterpret_cast<LPBYTE>(&copies), 4),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace

namespace {

TEST_F(PrinterSettings, DeletingAPrinterKeyTakesItsSubkeysAndValues) {
  DWORD one = 1;
  // Builds a chain of three nested keys, each with a value, so that deleting the top one has to
  // work through several levels.
  for (const char16_t* key : {u"DsDriver", u"DsDriver\\Forms", u"DsDriver\\Forms\\A4"})
    ASSERT_EQ(SetPrinterDataExW(printer_, key, u"v", REG_DWORD, reinterpret_cast<LPBYTE>(&one), 4),
              static_cast<DWORD>(ERROR_SUCCESS));
  // A sibling key, there to show that the deletion stays within "DsDriver".
  ASSERT_EQ(SetPrinterDataExW(printer_, u"PrinterDriverData", u"kept", REG_DWORD, reinterpret_cast<LPBYTE>(&one), 4),
            static_cast<DWORD>(ERROR_SUCCESS));

  EXPECT_EQ(DeletePrinterKeyW(printer_, u"DsDriver"), static_cast<DWORD>(ERROR_SUCCESS));
  DWORD needed = 0;
  EXPECT_EQ(EnumPrinterKeyW(printer_, u"DsDriver", nullptr, 0, &needed), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // ERROR_MORE_DATA is the good answer here: the key exists and even its empty list needs room. A
  // deleted key would give ERROR_FILE_NOT_FOUND, as in the line above.
  EXPECT_EQ(EnumPrinterKeyW(printer_, u"PrinterDriverData", nullptr, 0, &needed), static_cast<DWORD>(ERROR_MORE_DATA));
  // Gone already, outside the printer, or for a caller without the right to
  // manage the printer: refused with the reason.
  EXPECT_EQ(DeletePrinterKeyW(printer_, u"DsDriver"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(DeletePrinterKeyW(printer_, u"\\Printers"), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  std::u16string name = u"Office";
  // Rights belong to the handle and follow what was asked for when it was opened. The same process
  // that deleted a key through printer_ is therefore refused through this one.
  PRINTER_DEFAULTSW useOnly{nullptr, nullptr, PRINTER_ACCESS_USE};
  HANDLE user = nullptr;
  ASSERT_TRUE(OpenPrinterW(name.data(), &user, &useOnly));
  EXPECT_EQ(DeletePrinterKeyW(user, u"PrinterDriverData"), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ClosePrinter(user);
}

}  // namespace
