// What tests of the queue's printers and ports read back from the spooler
// stand-in: a printer's access list in canonical form, whether a port
// exists, and the product's monitor registered before the spooler starts.
#pragma once

#include <gtest/gtest.h>
#include <sddl.h>
#include <windows.h>
#include <winspool.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/huxservice/printer_objects.h"
#include "common/config_keys.h"
#include "common/registry_helpers.h"
#include "common/tests/config_test_support.h"
#include "platform/paths.h"

namespace printerstate {

// The canonical SDDL of a DACL text, as the conversions print it.
inline std::u16string canonicalDacl(const std::u16string& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return u"?";
  LPWSTR text = nullptr;
  ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                       nullptr);
  std::u16string result = text ? text : u"?";
  LocalFree(text);
  LocalFree(descriptor);
  return result;
}

inline std::u16string daclOf(const std::u16string& printer) {
  std::u16string sddl;
  EXPECT_TRUE(getPrinterDaclString(printer, sddl));
  return sddl;
}

inline bool portExists(const std::u16string& name) {
  DWORD needed = 0, returned = 0;
  EnumPortsW(nullptr, 1, nullptr, 0, &needed, &returned);
  std::vector<BYTE> buffer(needed);
  if (!needed || !EnumPortsW(nullptr, 1, buffer.data(), needed, &needed, &returned)) return false;
  for (DWORD i = 0; i < returned; ++i)
    if (name == reinterpret_cast<PORT_INFO_1W*>(buffer.data())[i].pName) return true;
  return false;
}

// The product's monitor (the library at `libraryFile`) with its spool
// folder, for the spooler started next.
inline void registerOwnMonitor(const char* libraryFile) {
  configtest::createKey(HKEY_LOCAL_MACHINE, config_keys::kPortMonitor);
  ASSERT_TRUE(regSetString(HKEY_LOCAL_MACHINE, config_keys::kPortMonitor, u"Driver", platform::windowsPath(libraryFile)));
  std::filesystem::create_directories(*platform::hostPath(u"C:\\VelmoraSpool"));
  ASSERT_TRUE(regSetString(HKEY_LOCAL_MACHINE, config_keys::kPortMonitor, u"SpoolPath", u"C:\\VelmoraSpool"));
}

}  // namespace printerstate
