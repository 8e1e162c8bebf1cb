// The configuration store on the test's own machine root: a fixture that
// starts every test from an empty store, and small writers that create the
// key they write into, as the installer and the server's instructions do.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/config_keys.h"
#include "common/registry_helpers.h"
#include "common/registry_subkeys.h"

namespace configtest {

inline void createKey(HKEY hive, const std::u16string& path) {
  HKEY key = nullptr;
  ASSERT_EQ(regCreateKey(hive, path, KEY_ALL_ACCESS, &key), ERROR_SUCCESS) << std::string(path.begin(), path.end());
  RegCloseKey(key);
}

inline void setText(HKEY hive, const std::u16string& path, const std::u16string& name, const std::u16string& text) {
  createKey(hive, path);
  ASSERT_TRUE(regSetString(hive, path, name, text));
}

inline void setDword(HKEY hive, const std::u16string& path, const std::u16string& name, DWORD value) {
  createKey(hive, path);
  ASSERT_TRUE(regSetDword(hive, path, name, value));
}

inline bool keyExists(HKEY hive, const std::u16string& path) {
  HKEY key = nullptr;
  if (regOpenKey(hive, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

inline std::u16string printerKey(const std::u16string& printer) {
  return std::u16string(config_keys::kPrinters) + u"\\" + printer;
}
inline std::u16string serverKey(const std::u16string& server) {
  return std::u16string(config_keys::kServers) + u"\\" + server;
}
inline std::u16string queueKey(const std::u16string& queue) {
  return std::u16string(config_keys::kQueues) + u"\\" + queue;
}

// A printer as the spooler keeps it: its key under Printers.
inline void addPrinter(const std::u16string& printer) { createKey(HKEY_LOCAL_MACHINE, printerKey(printer)); }
inline std::u16string printerTag(const std::u16string& printer) {
  return regGetString(HKEY_LOCAL_MACHINE, printerKey(printer), config_keys::kPrinterTagValue);
}

inline void addServer(const std::u16string& server, const std::u16string& ip, DWORD port = 0) {
  setText(HKEY_LOCAL_MACHINE, serverKey(server), u"ip", ip);
  if (port != 0) setDword(HKEY_LOCAL_MACHINE, serverKey(server), u"port", port);
}

// Every test starts with the root keys the installer makes and nothing in them.
class ConfigStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(regDeleteTree(HKEY_LOCAL_MACHINE, config_keys::kRoot));
    ASSERT_TRUE(regDeleteTree(HKEY_CURRENT_USER, config_keys::kRoot));
    std::vector<std::u16string> printers;
    appendSubkeyNames(HKEY_LOCAL_MACHINE, config_keys::kPrinters, printers);
    for (const auto& printer : printers) ASSERT_TRUE(regDeleteTree(HKEY_LOCAL_MACHINE, printerKey(printer)));
    createKey(HKEY_LOCAL_MACHINE, config_keys::kRoot);
    createKey(HKEY_CURRENT_USER, config_keys::kRoot);
    createKey(HKEY_LOCAL_MACHINE, config_keys::kPrinters);
  }
};

}  // namespace configtest
