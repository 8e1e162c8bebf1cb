/*
 * Plants raw registry values with the test helpers and reads them back through the store's
 * functions, or goes the other way, so that value names, key paths and fallback rules are pinned
 * from outside. The fixture empties the product key in both hives and the printer keys before a
 * test, so a test builds the servers, queues, models and printers it needs. Lookups are followed
 * along their links: queue to server, queue to model to driver package, and printer to queue
 * through a tag stored on the printer's key. The several-servers case runs in a child process
 * because its flag outlives a test.
 */
#include "common/config_store.h"

#include <gtest/gtest.h>
#include <platform/machine_root.h>
#include <winspool.h>

#include <functional>
#include <string>
#include <vector>

#include "common/product.h"
#include "common/queue_records.h"
#include "config_test_support.h"
#include "support/child_process.h"
#include "support/platform_process.h"

namespace {

using configtest::addPrinter;
using configtest::addServer;
using configtest::keyExists;
using configtest::printerTag;
using configtest::queueKey;
using configtest::setDword;
using configtest::setText;

using config_keys::kRoot;

class ConfigStore : public configtest::ConfigStoreTest {};

// Writes past the store's own setters, so a getter is checked against the literal value name and
// not against a name that a setter might share with it.
void setRootText(const std::u16string& name, const std::u16string& text) {
  setText(HKEY_LOCAL_MACHINE, kRoot, name, text);
}
void setRootDword(const std::u16string& name, DWORD value) { setDword(HKEY_LOCAL_MACHINE, kRoot, name, value); }
void setQueueText(const std::u16string& queue, const std::u16string& name, const std::u16string& text) {
  setText(HKEY_LOCAL_MACHINE, queueKey(queue), name, text);
}

TEST(ConfigKeys, TheStoreLivesUnderTheProductsKey) {
  EXPECT_EQ(std::u16string(config_keys::kRoot), product::kRegistryRoot);
  // rfind with start position 0 can match at the front alone, so the result is 0 for a key below
  // the root and npos otherwise. The added backslash keeps out a sibling key whose name merely
  // begins like the root.
  for (const char16_t* key : {config_keys::kQueues, config_keys::kServers, config_keys::kInstalledModels,
                              config_keys::kDriverPackages, config_keys::kUserQueues})
    EXPECT_EQ(std::u16string(key).rfind(std::u16string(product::kRegistryRoot) + u"\\", 0), 0u);
}

TEST_F(ConfigStore, RootTextValuesReadByTheirNames) {
  const std::pair<const char16_t*, std::function<std::u16string()>> cases[] = {
      {u"DefaultServer", getDefaultServer},
      {u"InstallDir", getInstallDir},
      {u"LocaleName", getLocaleNameSetting},
      {u"ClientBillingDefaultTime", getClientBillingDefaultTime},
      {u"MigrationDefaultPrinterUUID", getMigrationDefaultPrinterUuid},
  };
  for (const auto& [name, getter] : cases) {
    // The missing value is checked before the write, because a text left there would hide what the
    // getter answers by default. The name is narrowed unit by unit for the message, which works
    // because these names are ASCII.
    EXPECT_EQ(getter(), u"") << "missing " << std::string(name, name + std::char_traits<char16_t>::length(name));
    // The text contains the value's own name, so a getter that read a neighbour's value would
    // return a different text and fail.
    setRootText(name, std::u16string(u"value of ") + name);
    EXPECT_EQ(getter(), std::u16string(u"value of ") + name);
  }
}

TEST_F(ConfigStore, RootNumbersAndSwitchesReadByTheirNames) {
  // 0x11170 keeps 0x1170 in the low 16 bits; a switch is on for any value but 0.
  const std::pair<const char16_t*, std::function<DWORD()>> cases[] = {
      {u"ClientMode", [] { return DWORD{getClientMode()}; }},
      {u"ServerPrintTimeout", [] { return DWORD{getServerPrintTimeout()}; }},
      {u"TrayIconMode", getTrayIconMode},
      {u"FollowPrintListMaxSize", getFollowPrintListMaxSize},
      {u"FollowPrintListMaxDays", getFollowPrintListMaxDays},
      {u"ShowTrayMenuLogout", [] { return DWORD{getShowTrayMenuLogout()}; }},
      {u"ShowTrayMenuSelfService", [] { return DWORD{getShowTrayMenuSelfService()}; }},
      {u"ShowTrayMenuStartVelmoraSearch", [] { return DWORD{getShowTrayMenuStartSearchTool()}; }},
      {u"ShowTrayMenuClientBilling", [] { return DWORD{getShowTrayMenuClientBilling()}; }},
      {u"ClientBillingBrowse", [] { return DWORD{getClientBillingBrowse()}; }},
      {u"BackupPrinters", [] { return DWORD{getBackupPrinters()}; }},
      {u"ReInstallPrinters", [] { return DWORD{getReInstallPrinters()}; }},
  };
  // Matched to the cases by index, so a new case needs its entry at the same place. Stored as
  // 0x11170, the first two come back cut to 0x1170, the next three keep the whole number, and the
  // seven switches turn it into 1.
  const DWORD expected[] = {0x1170, 0x1170, 0x11170, 0x11170, 0x11170, 1, 1, 1, 1, 1, 1, 1};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& [name, getter] = cases[i];
    EXPECT_EQ(getter(), 0u) << i;
    setRootDword(name, 0x11170);
    EXPECT_EQ(getter(), expected[i]) << i;
  }
}

TEST_F(ConfigStore, ServiceConfiguredMeansTheValueTwo) {
  // Unlike the tray switches, a nonzero value is not enough here: 1 still reads as not configured,
  // and the setter has to replace it with 2.
  setRootDword(u"ServiceConfigured", 1);
  EXPECT_FALSE(isServiceConfigured());
  EXPECT_TRUE(setServiceConfigured());
  EXPECT_EQ(regGetDword(HKEY_LOCAL_MACHINE, kRoot, u"ServiceConfigured"), 2u);
  EXPECT_TRUE(isServiceConfigured());
}

// The lookup takes two steps: clientUniqueId holds the name of another value under the root, and
// the text of that value is the answer. With "MachineGUID" stored there, the result is "the
// identity"; a name that leads to no value gives an empty text.
TEST_F(ConfigStore, ClientUniqueIdNamesTheValueThatHoldsIt) {
  setRootText(u"MachineGUID", u"the identity");
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"MachineGUID", u"the identity"},
      {u"NONE", u""},
      {u"none", u""},  // a value name: "none" holds nothing
      {u"NoSuchValue", u""},
      {u"", u""},
  };
  for (const auto& [holder, expected] : cases) {
    setRootText(u"clientUniqueId", holder);
    EXPECT_EQ(getClientUniqueId(), expected);
  }
}

TEST_F(ConfigStore, PlainTextAuthDomainOfTheUserComesFirst) {
  setRootText(u"PlainTextAuthDomain", u"MACHINE");
  EXPECT_EQ(getPlainTextAuthDomain(), u"MACHINE");
  // The machine's value stays in place, so the second answer shows that the user's value wins over
  // it and does not just fill a gap.
  setText(HKEY_CURRENT_USER, u"Software\\Velmora", u"PlainTextAuthDomain", u"USER");
  EXPECT_EQ(getPlainTextAuthDomain(), u"USER");
}

TEST_F(ConfigStore, MachineGuidIsWindowsOwnAlsoForA32BitProgram) {
  const std::u16string guid = regGetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Cryptography", u"MachineGuid");
  // A GUID in text form without braces has 32 hex digits and 4 hyphens. This check stops the test
  // early if Windows' value is absent, since two empty texts would otherwise compare equal below.
  ASSERT_EQ(guid.size(), 36u);
  EXPECT_EQ(getMachineGuid(), guid);
  // A 32-bit program on 64-bit Windows is normally redirected to a separate view of HKLM\SOFTWARE,
  // so the getter has to reach the 64-bit view to find the same value. The override is
  // process-wide and must be set back to 0 before the test ends; the check between uses EXPECT, so
  // a mismatch does not skip the reset.
  platform::setProcessBitnessForTesting(32);
  EXPECT_EQ(getMachineGuid(), guid);
  platform::setProcessBitnessForTesting(0);
}

TEST_F(ConfigStore, UserSettersNeedTheUserKey) {
  // With the user's key gone, the setters have to report failure and must not create the key as a
  // side effect. Once the key exists, the same call succeeds.
  ASSERT_TRUE(regDeleteTree(HKEY_CURRENT_USER, kRoot));
  EXPECT_FALSE(setActiveServer(u"s1"));
  EXPECT_FALSE(setBackupDefaultPrinterName(u"p"));
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, kRoot));

  configtest::createKey(HKEY_CURRENT_USER, kRoot);
  EXPECT_TRUE(setBackupDefaultPrinterName(u"p"));
  EXPECT_EQ(getBackupDefaultPrinterName(), u"p");
  EXPECT_TRUE(setMigratedDefaultPrinterUuid(u"q1"));
  EXPECT_EQ(getMigratedDefaultPrinterUuid(), u"q1");
}

TEST_F(ConfigStore, ActiveServerMustExistElseTheDefaultServer) {
  setRootText(u"DefaultServer", u"main");
  addServer(u"main", u"10.0.0.1");
  EXPECT_EQ(getActiveServer(), u"main");
  // This server has a key and a name but no address, which does not count as existing: the user's
  // choice is stored successfully, yet the answer stays "main". Adding the ip value alone makes
  // "other" the active server, without setting it again.
  setText(HKEY_LOCAL_MACHINE, configtest::serverKey(u"other"), u"name", u"no address");
  ASSERT_TRUE(setActiveServer(u"other"));
  EXPECT_EQ(getActiveServer(), u"main");
  addServer(u"other", u"10.0.0.2");
  EXPECT_EQ(getActiveServer(), u"other");
}

TEST_F(ConfigStore, UserDefaultPrinterByNameOrByQueue) {
  ASSERT_TRUE(setUserDefaultPrinter(u"q-uuid", true));
  bool isUuid = false;
  EXPECT_EQ(getUserDefaultPrinter(isUuid), u"q-uuid");
  EXPECT_TRUE(isUuid);
  // Choosing by name after choosing by queue must also clear the stored UUID. A leftover "q-uuid"
  // would leave two competing choices in the user's key.
  ASSERT_TRUE(setUserDefaultPrinter(u"Office", false));
  EXPECT_EQ(getUserDefaultPrinter(isUuid), u"Office");
  EXPECT_FALSE(isUuid);
  EXPECT_EQ(regGetString(HKEY_CURRENT_USER, kRoot, u"DefaultPrinterUUID"), u"");
}

TEST_F(ConfigStore, ServerValues) {
  addServer(u"s1", u"print.example", 0x12345);
  setText(HKEY_LOCAL_MACHINE, configtest::serverKey(u"s1"), u"name", u"Print server");
  EXPECT_EQ(getServerIp(u"s1"), u"print.example");
  // The number comes back uncut: 0x12345 is above the 16-bit range, and its low 16 bits would be
  // 0x2345.
  EXPECT_EQ(getServerPort(u"s1"), 0x12345u);  // callers take the low 16 bits
  EXPECT_EQ(getServerName(u"s1"), u"Print server");
  EXPECT_TRUE(serverExists(u"s1"));
  EXPECT_FALSE(serverExists(u"s2"));
  // The list starts with an entry to show that names are appended and the caller's earlier entries
  // survive.
  std::vector<std::u16string> servers{u"kept"};
  listServers(servers);
  EXPECT_EQ(servers, (std::vector<std::u16string>{u"kept", u"s1"}));
}

// What the store answers for three queues: one whose server exists, one
// whose server is gone and one that names none.
std::vector<std::u16string> serversOfQueues(bool several) {
  setRootText(u"DefaultServer", u"main");
  addServer(u"main", u"10.0.0.1", 9100);
  setText(HKEY_LOCAL_MACHINE, configtest::serverKey(u"main"), u"ConfigUUID", u"config-main");
  if (several) addServer(u"second", u"10.0.0.2", 9200);
  // The flag is worked out from the servers present at this moment, so the call must follow the
  // addServer calls: one server leaves it off, two turn it on.
  flagMultipleServers();
  setQueueText(u"q-own", u"ServerUUID", several ? u"second" : u"main");
  setQueueText(u"q-gone", u"ServerUUID", u"removed");
  configtest::createKey(HKEY_LOCAL_MACHINE, queueKey(u"q-none"));
  // The order here is the order of the expected lists in both callers: the flag, the server of the
  // three queues, the port of q-own, the address for q-gone and the configuration UUID for q-none.
  return {hasSeveralServers() ? u"several" : u"one",
          getServerForQueue(u"q-own"),
          getServerForQueue(u"q-gone"),
          getServerForQueue(u"q-none"),
          getQueueServerPort(u"q-own") == (several ? 9200 : 9100) ? u"port" : u"wrong port",
          getQueueServerIp(u"q-gone"),
          getQueueServerConfigUuid(u"q-none")};
}

TEST_F(ConfigStore, OneServerServesEveryQueueWhoseServerIsGone) {
  // With the flag off, "removed" has no server behind it and q-none names none, so both resolve to
  // the default "main". The address and configuration UUID at the end therefore also come from
  // main.
  EXPECT_EQ(serversOfQueues(false),
            (std::vector<std::u16string>{u"one", u"main", u"main", u"main", u"port", u"10.0.0.1", u"config-main"}));
}

// The several-servers flag is process-wide and never cleared: a process of its own.
TEST_CHILD_ROLE(several_servers) {
  // With the flag on, q-gone keeps its stored "removed" and q-none stays empty, although
  // DefaultServer still names an existing server. Their address and configuration UUID are empty
  // for that reason.
  const std::vector<std::u16string> expected{u"several", u"second", u"removed", u"", u"port", u"", u""};
  return serversOfQueues(true) == expected ? 0 : 1;
}

TEST_F(ConfigStore, WithSeveralServersAQueueWhoseServerIsGoneIsNotGivenTheDefault) {
  EXPECT_EQ(testsupport::runChild("several_servers"), 0);
}

TEST_F(ConfigStore, QueueServerUuidNeedsTheQueueKey) {
  EXPECT_FALSE(setQueueServerUuid(u"q1", u"s1"));
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, queueKey(u"q1")));
  configtest::createKey(HKEY_LOCAL_MACHINE, queueKey(u"q1"));
  EXPECT_TRUE(setQueueServerUuid(u"q1", u"s1"));
  EXPECT_EQ(getQueueServerUuid(u"q1"), u"s1");
}

TEST_F(ConfigStore, ModelsAndTheirDriverPackages) {
  // The slash is an ordinary character in a registry key name, where only the backslash separates
  // keys, so this model is one key and is listed under its full name.
  EXPECT_TRUE(setInstalledModelDriverPackage(u"Office Laser 4/4M", u"pkg-1"));
  EXPECT_EQ(getInstalledModelDriverPackage(u"Office Laser 4/4M"), u"pkg-1");
  std::string package;
  // The search ignores case and hands the package back as a narrow string, unlike the getter above
  // it.
  EXPECT_TRUE(findDriverPackageForModel(u"OFFICE LASER 4/4m", package));
  EXPECT_EQ(package, "pkg-1");
  EXPECT_FALSE(findDriverPackageForModel(u"Other", package));
  std::vector<std::u16string> models;
  listInstalledModels(models);
  EXPECT_EQ(models, std::vector<std::u16string>{u"Office Laser 4/4M"});

  // The queue stores just its model; the package is found by a second lookup through the installed
  // models.
  setQueueText(u"q1", u"model", u"Office Laser 4/4M");
  EXPECT_EQ(getQueueDriverPackage(u"q1"), u"pkg-1");
  EXPECT_TRUE(deleteInstalledModelKey(u"Office Laser 4/4M"));
  EXPECT_FALSE(findDriverPackageForModel(u"Office Laser 4/4M", package));
}

TEST_F(ConfigStore, DriverPackageFileNames) {
  std::u16string fileName = u"left";
  EXPECT_FALSE(getDriverPackageFileName(u"pkg-1", fileName));
  // The package key does not exist yet, so the setter creates it below the root. The listing then
  // returns the key's name, not the file name stored in it.
  EXPECT_TRUE(setDriverPackageFileName(u"pkg-1", u"C:\\drivers\\pkg-1.cab"));
  EXPECT_TRUE(getDriverPackageFileName(u"pkg-1", fileName));
  EXPECT_EQ(fileName, u"C:\\drivers\\pkg-1.cab");
  std::vector<std::u16string> packages;
  listDriverPackages(packages);
  EXPECT_EQ(packages, std::vector<std::u16string>{u"pkg-1"});
  EXPECT_TRUE(deleteDriverPackageKey(u"pkg-1"));
  EXPECT_FALSE(getDriverPackageFileName(u"pkg-1", fileName));
}

TEST_F(ConfigStore, ModelAndPackageKeysNeedTheRootKey) {
  // Creating a registry key also creates its missing parents, so a setter that did not look for
  // the root first would bring the deleted root back.
  ASSERT_TRUE(regDeleteTree(HKEY_LOCAL_MACHINE, kRoot));
  EXPECT_FALSE(setInstalledModelDriverPackage(u"m", u"p"));
  EXPECT_FALSE(setDriverPackageFileName(u"p", u"f"));
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kRoot));
}

TEST_F(ConfigStore, AnUntaggedPrinterIsMatchedByItsExactNameAndTagged) {
  setQueueText(u"q1", u"currentLocalName", u"Office");
  addPrinter(u"Office");
  addPrinter(u"office");
  // The comparison with currentLocalName is case-sensitive, and a failed match must leave the
  // printer without a tag.
  EXPECT_EQ(getQueueUuidForPrinter(u"office"), u"");
  EXPECT_EQ(printerTag(u"office"), u"");
  EXPECT_FALSE(isQueuePrinter(u"office"));

  // A successful lookup by name also writes: it stores the queue's UUID on the printer's key,
  // where the next lookup can find it.
  EXPECT_EQ(getQueueUuidForPrinter(u"Office"), u"q1");
  EXPECT_EQ(printerTag(u"Office"), u"q1");
  EXPECT_TRUE(isQueuePrinter(u"Office"));
}

TEST_F(ConfigStore, TheTagComesBeforeTheQueuesPrinterNames) {
  setQueueText(u"q1", u"currentLocalName", u"Office");
  addPrinter(u"Office");
  // The name would lead to q1, but the tag q2 is returned as it stands, even though no queue key
  // q2 was made.
  setText(HKEY_LOCAL_MACHINE, configtest::printerKey(u"Office"), config_keys::kPrinterTagValue, u"q2");
  EXPECT_EQ(getQueueUuidForPrinter(u"Office"), u"q2");
}

TEST_F(ConfigStore, FindingAQueuesPrinterTagsPrintersMetOnTheWay) {
  setQueueText(u"q1", u"currentLocalName", u"A printer");
  setQueueText(u"q2", u"currentLocalName", u"B printer");
  addPrinter(u"A printer");
  addPrinter(u"B printer");
  addPrinter(u"C printer");
  // The search works through the printers and resolves their queues, so "A printer" is met first
  // and gets its tag q1 although q2 was asked for.
  EXPECT_EQ(findPrinterForQueue(u"q2"), u"B printer");
  EXPECT_EQ(printerTag(u"A printer"), u"q1");
  EXPECT_EQ(findPrinterForQueue(u"q3"), u"");

  // Without "currentLocalName", the queue's printer is the one tagged with it.
  setText(HKEY_LOCAL_MACHINE, configtest::printerKey(u"C printer"), config_keys::kPrinterTagValue, u"q3");
  configtest::createKey(HKEY_LOCAL_MACHINE, queueKey(u"q3"));
  EXPECT_EQ(getQueuePrinterName(u"q3"), u"C printer");
  EXPECT_EQ(getQueuePrinterName(u"q1"), u"A printer");
}

TEST_F(ConfigStore, TheTagLivesAndGoesWithTheSpoolersPrinter) {
  testsupport::SpoolerProcess spooler;
  std::u16string name = u"Office", port = u"FILE:", driver = u"Office Laser";
  PRINTER_INFO_2W info = {};
  // The structure takes pointers to writable text, hence the non-const strings, which have to stay
  // alive until AddPrinterW returns.
  info.pPrinterName = name.data();
  info.pPortName = port.data();
  info.pDriverName = driver.data();
  HANDLE printer = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
  ASSERT_NE(printer, nullptr) << GetLastError();
  setQueueText(u"q1", u"currentLocalName", u"Office");

  EXPECT_EQ(getQueueUuidForPrinter(u"Office"), u"q1");
  EXPECT_EQ(printerTag(u"Office"), u"q1");
  EXPECT_EQ(findPrinterForQueue(u"q1"), u"Office");
  ASSERT_TRUE(DeletePrinter(printer));
  // A deleted printer stays pending while a handle to it is open, so the handle is closed before
  // the checks that it is gone. The queue still names "Office", but a queue's printer is sought
  // among existing printers.
  ClosePrinter(printer);
  EXPECT_EQ(findPrinterForQueue(u"q1"), u"");
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, configtest::printerKey(u"Office")));
}

TEST_F(ConfigStore, RemovingTheQueueOfAPrinter) {
  setQueueText(u"q1", u"currentLocalName", u"Office");
  setQueueText(u"q2", u"currentLocalName", u"Hall");
  addPrinter(u"Office");
  setText(HKEY_LOCAL_MACHINE, configtest::printerKey(u"Office"), config_keys::kPrinterTagValue, u"q1");
  removeQueueOfPrinter(u"Office");
  EXPECT_FALSE(queueExists(u"q1"));
  // The printer itself remains, so its tag has to go with the queue; otherwise it would still
  // resolve to the removed q1.
  EXPECT_EQ(printerTag(u"Office"), u"");
  EXPECT_TRUE(queueExists(u"q2"));
  removeQueueOfPrinter(u"");
  EXPECT_TRUE(queueExists(u"q2"));
}

TEST_F(ConfigStore, SpoolFolderOfAMonitorKey) {
  const std::u16string monitor = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Velmora";
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"D:\\spool", u"D:\\spool"},
      {u"UseDefaultSpoolDirectory", u"C:\\Windows\\System32\\spool\\PRINTERS"},
      {u"usedefaultspooldirectory", u"usedefaultspooldirectory"},  // a folder name
      {u"", u""},
  };
  // The fixture does not clear the monitor's key, so this check depends on nothing having stored a
  // SpoolPath there before.
  EXPECT_EQ(getSpoolDirectory(), u"");
  for (const auto& [stored, expected] : cases) {
    setText(HKEY_LOCAL_MACHINE, monitor, u"SpoolPath", stored);
    EXPECT_EQ(getSpoolDirectory(), expected);
    EXPECT_EQ(readSpoolDirectoryFrom(monitor), expected);
  }
}

// Names from outside become key names: one that is empty, reaches into
// another key or makes the path longer than 255 units names no key at all.
TEST_F(ConfigStore, NamesThatAreNotOneKeyAreRefused) {
  setRootText(u"DefaultServer", u"main");
  addServer(u"main", u"10.0.0.1");
  ASSERT_TRUE(setInstalledModelDriverPackage(u"kept", u"pkg"));
  // std::size counts the terminator of kServers, which makes room for the joining backslash. If
  // kServers had 30 characters, the name would get 255 - 31 = 224, and the path 30 + 1 + 224 = 255
  // units, the longest accepted.
  const std::u16string longest(255 - std::size(config_keys::kServers), u's');
  addServer(longest, u"10.0.0.9");
  addServer(longest + u"s", u"10.0.0.10");  // made here directly: too long for the store

  EXPECT_EQ(getServerIp(longest), u"10.0.0.9");
  // The overlong server really exists in the registry, so its empty address shows a refusal and
  // not a missing key. An empty name would address the parent key itself, so a delete that
  // accepted it could take "kept" along; the lookup after the loop checks that it survived.
  for (const std::u16string& name : {std::u16string(), std::u16string(u"x\\..\\main"), longest + u"s"}) {
    EXPECT_EQ(getServerIp(name), u"");
    EXPECT_FALSE(serverExists(name));
    EXPECT_FALSE(deleteInstalledModelKey(name));
    EXPECT_FALSE(setInstalledModelDriverPackage(name, u"p"));
    EXPECT_FALSE(deleteDriverPackageKey(name));
    EXPECT_EQ(getQueueUuidForPrinter(name), u"");
  }
  EXPECT_EQ(getServerIp(u"x\\..\\main"), u"");
  std::string package;
  EXPECT_TRUE(findDriverPackageForModel(u"kept", package));
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, std::u16string(config_keys::kInstalledModels) + u"\\x"));
  // An empty printer name does not match a queue without a printer name.
  configtest::createKey(HKEY_LOCAL_MACHINE, queueKey(u"q-unnamed"));
  EXPECT_EQ(findQueueByPrinterName(u""), u"");
  // The loop also asked for the queue of a printer with an empty name; a tag written then would
  // have landed on the Printers key itself.
  EXPECT_EQ(regGetString(HKEY_LOCAL_MACHINE, config_keys::kPrinters, config_keys::kPrinterTagValue), u"");
}

}  // namespace
