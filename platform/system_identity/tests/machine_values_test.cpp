// The values a fresh machine root's registry has before any program writes.
#include <gtest/gtest.h>
#include <platform/machine_root.h>
#include <winreg.h>

#include <regex>
#include <string>

#include "support/child_process.h"

namespace {

// Reads a text value; the error of the open or the query otherwise.
LSTATUS readText(const char16_t* path, const char16_t* name, REGSAM view, std::u16string* text) {
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | view, &key);
  if (status != ERROR_SUCCESS) return status;
  char16_t buffer[300] = {};
  // One character of the zeroed buffer is held back, so the text ends properly even if the stored
  // data has no terminator.
  DWORD size = sizeof buffer - sizeof(char16_t);
  DWORD type = 0;
  status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  // A value of another type gets an error of its own, not one that looks like a missing value.
  if (status == ERROR_SUCCESS && type != REG_SZ) return ERROR_INVALID_DATA;
  *text = buffer;
  return status;
}

std::u16string machineGuidValue(REGSAM view = 0) {
  std::u16string guid;
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
  EXPECT_EQ(readText(u"SOFTWARE\\Microsoft\\Cryptography", u"MachineGuid", view, &guid), ERROR_SUCCESS);
  return guid;
}

// Keeps the low byte of each unit, which is enough for the ASCII text of a GUID.
std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

TEST_CHILD_ROLE(print_machine_guid) {
  // The exit code carries whether the child saw the parent's GUID.
  return narrow(machineGuidValue()) == args.at(0) ? 0 : 1;
}

TEST(MachineValues, MachineGuidHasWindowsFormAndIsOneForTheMachine) {
  const std::string guid = narrow(machineGuidValue());
  EXPECT_TRUE(std::regex_match(guid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << guid;
  // A second process must read the same GUID from the registry; 0 is the child's exit code for a
  // match.
  EXPECT_EQ(testsupport::runChild("print_machine_guid", {guid}), 0);
}

TEST(MachineValues, MachineGuidLivesInTheSixtyFourBitView) {
  const std::u16string guid = machineGuidValue();
  // As a 32-bit process the default view no longer shows the value, while KEY_WOW64_64KEY still
  // reaches it.
  platform::setProcessBitnessForTesting(32);
  std::u16string seen;
  EXPECT_EQ(readText(u"SOFTWARE\\Microsoft\\Cryptography", u"MachineGuid", 0, &seen), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(machineGuidValue(KEY_WOW64_64KEY), guid);
  // The setting belongs to the process and would otherwise carry over into later tests.
  platform::setProcessBitnessForTesting(0);
}

TEST(MachineValues, SpoolerNamesItsDefaultSpoolFolder) {
  std::u16string folder;
  ASSERT_EQ(readText(u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers", u"DefaultSpoolDirectory", 0, &folder),
            ERROR_SUCCESS);
  EXPECT_EQ(folder, u"C:\\Windows\\System32\\spool\\PRINTERS");
  // The folder must exist on the host as well, with drive C at drive_c under the machine root.
  EXPECT_TRUE(std::filesystem::is_directory(platform::machineRoot() / "drive_c/Windows/System32/spool/PRINTERS"));
}

}  // namespace
