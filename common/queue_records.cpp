/*
 * Maps queue data to registry values and back. A function first gets a key path from config_keys,
 * which is empty when the queue UUID is unusable; the small read helpers accept that optional path
 * as it is and fall back to empty text or 0. Record writers create the key and then send their
 * values through a Writes object, which joins the single results into one. Nothing is rolled back,
 * so a writer that returns false may still have stored some of its values.
 */
#include "common/queue_records.h"

#include <optional>

#include "common/config_keys.h"
#include "common/config_store.h"
#include "common/file_helpers.h"
#include "common/registry_helpers.h"

namespace {

using Key = std::optional<std::u16string>;

// Takes the optional path unchecked, so a getter can pass on the result of a key builder directly.
// A caller cannot tell an unusable UUID from a missing value by the result.
std::u16string stringAt(HKEY hive, const Key& key, const std::u16string& name) {
  return key ? regGetString(hive, *key, name) : std::u16string();
}
std::string utf8At(HKEY hive, const Key& key, const std::u16string& name) {
  return key ? regGetStringUtf8(hive, *key, name) : std::string();
}
DWORD dwordAt(HKEY hive, const Key& key, const std::u16string& name) { return key ? regGetDword(hive, *key, name) : 0; }

// Opening for reading is the test for existence, so a key that is there but refuses KEY_READ
// counts as missing too.
bool keyOpens(HKEY hive, const Key& key) {
  ScopedKey handle;
  return key && regOpenKey(hive, *key, 0, KEY_READ, handle.receive()) == ERROR_SUCCESS;
}

// Writers call this for updates as well as for new records, so a key that already exists has to
// count as success. True also proves that the path has a value, which lets callers dereference it
// afterwards.
bool createKey(HKEY hive, const Key& key) {
  ScopedKey handle;
  return key && regCreateKey(hive, *key, KEY_ALL_ACCESS, handle.receive()) == ERROR_SUCCESS;
}

// A record writer's sequence: every write runs, any failure makes it false.
class Writes {
 public:
  // Needs a real path, so callers test or create the key before they build this object.
  Writes(HKEY hive, std::u16string key) : hive_(hive), key_(std::move(key)) {}

  // The call on the right of &= runs whatever ok_ holds, where && would skip it after the first
  // failure. One bad value therefore does not keep the following ones from being stored.
  void text(const std::u16string& name, const std::u16string& value) { ok_ &= regSetString(hive_, key_, name, value); }
  void textUtf8(const std::u16string& name, const std::string& value) {
    ok_ &= regSetStringUtf8(hive_, key_, name, value);
  }
  void dword(const std::u16string& name, DWORD value) { ok_ &= regSetDword(hive_, key_, name, value); }
  void qword(const std::u16string& name, uint64_t value) { ok_ &= regSetQword(hive_, key_, name, value); }
  // For steps that do not go through this object, such as the printer tag, but must still count in
  // the result.
  void fail() { ok_ = false; }

  // Only given values are written, so an update never erases a stored one.
  void textIfGiven(const std::u16string& name, const std::u16string& value) {
    if (!value.empty()) text(name, value);
  }
  void dwordIfGiven(const std::u16string& name, DWORD value) {
    // 0 stands for "not given", so a stored number cannot be set back to 0 this way.
    if (value != 0) dword(name, value);
  }

  bool ok() const { return ok_; }

 private:
  HKEY hive_;
  std::u16string key_;
  bool ok_ = true;
};

// The tag leads from a printer back to its queue. It is kept in HKEY_LOCAL_MACHINE under the
// printer's own key, not in the queue record.
bool tagPrinter(const std::u16string& printerName, const std::u16string& queueUuid) {
  auto printer = config_keys::printerKey(printerName);
  return printer && regSetString(HKEY_LOCAL_MACHINE, *printer, config_keys::kPrinterTagValue, queueUuid);
}

// Gives no result: a printer without a key or a tag must not hold up the deletion of its queue.
void untagPrinter(const std::u16string& printerName) {
  if (auto printer = config_keys::printerKey(printerName))
    regDeleteValue(HKEY_LOCAL_MACHINE, *printer, config_keys::kPrinterTagValue);
}

// Just the value 1 sets a flag; a missing value, 0 or 2 reads as false.
bool isFlagSet(HKEY hive, const Key& key, const std::u16string& name) { return dwordAt(hive, key, name) == 1; }

}  // namespace

bool writeQueue(const std::u16string& queueUuid, const std::u16string& printerName, const std::u16string& ip,
                DWORD port, const std::u16string& lprName, const std::u16string& snmpCommunity, DWORD snmpIndex,
                const std::u16string& serverUuid, const std::u16string& configUuid, const std::u16string& model,
                bool localPrinter, DWORD followPrint) {
  auto key = config_keys::machineQueueKey(queueUuid);
  if (!key) return false;
  // A failed tag is only noted and the record is still written, while a queue key that cannot be
  // created ends the call at once.
  Writes writes(HKEY_LOCAL_MACHINE, *key);
  // An empty name would put the tag on the spooler's Printers key itself.
  if (!printerName.empty() && !tagPrinter(printerName, queueUuid)) writes.fail();
  if (!createKey(HKEY_LOCAL_MACHINE, key)) return false;
  writes.textIfGiven(u"ServerUUID", serverUuid);
  writes.textIfGiven(u"currentLocalName", printerName);
  writes.textIfGiven(u"ip", ip);
  writes.dwordIfGiven(u"port", port);
  // Empty text is a real value here and replaces the stored name, so "keep it" needs a marker of
  // its own. With "lp1" stored, u"" leaves an empty name and kKeepLprName leaves "lp1".
  if (lprName != kKeepLprName) writes.text(u"lprname", lprName);
  writes.textIfGiven(u"SnmpCommunity", snmpCommunity);
  writes.dwordIfGiven(u"SnmpIndex", snmpIndex);
  writes.textIfGiven(u"ConfigUUID", configUuid);
  writes.textIfGiven(u"model", model);
  // Both flags can only be turned on here: false or 0 leaves a stored 1 in place, which is what
  // lets the partial updates below pass false and 0.
  if (localPrinter) writes.dword(u"localPrinter", 1);
  if (followPrint == 1) writes.dword(u"followPrint", 1);
  return writes.ok();
}

// The existence test comes first because writeQueue would otherwise create a record for an unknown
// queue. The other arguments are the "not given" values, so just the name and the printer's tag
// are written.
bool setQueuePrinterName(const std::u16string& queueUuid, const std::u16string& printerName) {
  return queueExists(queueUuid) &&
         writeQueue(queueUuid, printerName, u"", 0, kKeepLprName, u"", 0, u"", u"", u"", false, 0);
}

// The empty printer name makes writeQueue skip the tag. An empty ip or community, or a port or
// index of 0, keeps the stored value, but an empty lprName overwrites it.
bool setQueuePortSettings(const std::u16string& queueUuid, const std::u16string& ip, DWORD port,
                          const std::u16string& lprName, const std::u16string& snmpCommunity, DWORD snmpIndex) {
  return queueExists(queueUuid) &&
         writeQueue(queueUuid, u"", ip, port, lprName, snmpCommunity, snmpIndex, u"", u"", u"", false, 0);
}

// A value missing from the record reads as empty text or 0 and so equals an argument that is empty
// or 0. A stored port of 515 against 9100 gives true even when the other four match.
bool queuePortSettingsChanged(const std::u16string& queueUuid, const std::u16string& ip, DWORD port,
                              const std::u16string& lprName, const std::u16string& snmpCommunity, DWORD snmpIndex) {
  if (!queueExists(queueUuid)) return false;
  return getQueueIp(queueUuid) != ip || getQueuePort(queueUuid) != port || getQueueLprName(queueUuid) != lprName ||
         getQueueSnmpCommunity(queueUuid) != snmpCommunity || getQueueSnmpIndex(queueUuid) != snmpIndex;
}

// Tests the key alone; a record without a single value still exists.
bool queueExists(const std::u16string& queueUuid) {
  return keyOpens(HKEY_LOCAL_MACHINE, config_keys::machineQueueKey(queueUuid));
}

std::u16string getQueueIp(const std::u16string& queueUuid) { return getQueueIpIn(HKEY_LOCAL_MACHINE, queueUuid); }
DWORD getQueuePort(const std::u16string& queueUuid) { return getQueuePortIn(HKEY_LOCAL_MACHINE, queueUuid); }
std::u16string getQueueLprName(const std::u16string& queueUuid) {
  return getQueueLprNameIn(HKEY_LOCAL_MACHINE, queueUuid);
}
std::u16string getQueueModel(const std::u16string& queueUuid) { return getQueueModelIn(HKEY_LOCAL_MACHINE, queueUuid); }
// The two SNMP values have no variant for other hives, since writeUserQueue does not store them.
std::u16string getQueueSnmpCommunity(const std::u16string& queueUuid) {
  return stringAt(HKEY_LOCAL_MACHINE, config_keys::machineQueueKey(queueUuid), u"SnmpCommunity");
}
DWORD getQueueSnmpIndex(const std::u16string& queueUuid) {
  return dwordAt(HKEY_LOCAL_MACHINE, config_keys::machineQueueKey(queueUuid), u"SnmpIndex");
}
std::u16string getQueueConfigUuid(const std::u16string& queueUuid) {
  return stringAt(HKEY_LOCAL_MACHINE, config_keys::machineQueueKey(queueUuid), u"ConfigUUID");
}
bool isLocalPrinterQueue(const std::u16string& queueUuid) {
  return isFlagSet(HKEY_LOCAL_MACHINE, config_keys::machineQueueKey(queueUuid), u"localPrinter");
}
bool isFollowPrintQueue(const std::u16string& queueUuid) { return isFollowPrintQueueIn(HKEY_LOCAL_MACHINE, queueUuid); }

// queueKey picks the machine or the per-user path from the hive, and the same hive must then be
// used for the read, or the path would be looked up in the wrong tree.
std::u16string getQueueIpIn(HKEY hive, const std::u16string& queueUuid) {
  return stringAt(hive, config_keys::queueKey(hive, queueUuid), u"ip");
}
std::u16string getQueueLprNameIn(HKEY hive, const std::u16string& queueUuid) {
  return stringAt(hive, config_keys::queueKey(hive, queueUuid), u"lprname");
}
std::u16string getQueueModelIn(HKEY hive, const std::u16string& queueUuid) {
  return stringAt(hive, config_keys::queueKey(hive, queueUuid), u"model");
}
DWORD getQueuePortIn(HKEY hive, const std::u16string& queueUuid) {
  return dwordAt(hive, config_keys::queueKey(hive, queueUuid), u"port");
}
std::u16string getQueueCurrentLocalNameIn(HKEY hive, const std::u16string& queueUuid) {
  return stringAt(hive, config_keys::queueKey(hive, queueUuid), u"currentLocalName");
}
bool isFollowPrintQueueIn(HKEY hive, const std::u16string& queueUuid) {
  return isFlagSet(hive, config_keys::queueKey(hive, queueUuid), u"followPrint");
}

namespace {

bool stampQueue(const std::u16string& queueUuid, uint64_t stamp) {
  auto key = config_keys::machineQueueKey(queueUuid);
  return key && regSetQword(HKEY_LOCAL_MACHINE, *key, u"LastAccessedTimeStamp", stamp);
}

}  // namespace

bool touchQueueLastAccessed(const std::u16string& queueUuid) {
  return stampQueue(queueUuid, static_cast<uint64_t>(currentTime()));
}
// The stamp is the largest signed 64-bit number, so it stays positive if converted to a signed
// time and lies after any real one.
bool pinQueueLastAccessed(const std::u16string& queueUuid) { return stampQueue(queueUuid, kQueueNeverAges); }

// Reading can write: a missing stamp and a stored 0 are both replaced by the current time. Later
// calls then return that same stamp, so the age grows instead of starting again at each read.
uint64_t getQueueLastAccessed(const std::u16string& queueUuid) {
  auto key = config_keys::machineQueueKey(queueUuid);
  uint64_t stamp = key ? regGetQword(HKEY_LOCAL_MACHINE, *key, u"LastAccessedTimeStamp") : 0;
  if (stamp != 0) return stamp;
  stamp = static_cast<uint64_t>(currentTime());
  // The result is ignored on purpose of the return value: if storing fails, the caller still gets
  // the current time and the next call tries again.
  stampQueue(queueUuid, stamp);
  return stamp;
}

bool deleteQueue(const std::u16string& queueUuid) {
  auto key = config_keys::machineQueueKey(queueUuid);
  if (!key) return false;
  // The printer name is looked up before anything is deleted, while the queue can still lead to
  // its printer.
  untagPrinter(getQueuePrinterName(queueUuid));
  if (auto restoreData = config_keys::restoreDataKey(queueUuid)) regDeleteTree(HKEY_LOCAL_MACHINE, *restoreData);
  // The whole list at once: a gap in its numbering must not leave the queue
  // half deleted, without its tag and restore data but still listed.
  if (auto list = config_keys::followPrintListKey(HKEY_LOCAL_MACHINE, queueUuid))
    regDeleteTree(HKEY_LOCAL_MACHINE, *list);
  // Comes last because a plain registry key delete on Windows refuses a key that still has
  // subkeys. The results of the earlier steps are not checked, since a queue may have no restore
  // data or list.
  return regDeleteKey(HKEY_LOCAL_MACHINE, *key) == ERROR_SUCCESS;
}

bool writeUserQueue(const std::u16string& queueUuid, const std::u16string& printerName, const std::u16string& ip,
                    DWORD port, const std::u16string& lprName, const std::u16string& model, DWORD followPrint) {
  if (queueUuid.empty() || printerName.empty() || model.empty()) return false;
  // A follow-print queue passes with an empty ip and port 0. With followPrint 0, an ip together
  // with port 0 is refused before the key is created.
  if (followPrint != 1 && (ip.empty() || port == 0)) return false;
  auto key = config_keys::queueKey(HKEY_CURRENT_USER, queueUuid);
  if (!createKey(HKEY_CURRENT_USER, key)) return false;
  Writes writes(HKEY_CURRENT_USER, *key);
  writes.textIfGiven(u"currentLocalName", printerName);
  writes.textIfGiven(u"ip", ip);
  writes.dwordIfGiven(u"port", port);
  // Unlike in writeQueue, an empty LPR name keeps the stored one here, so no marker is needed.
  writes.textIfGiven(u"lprname", lprName);
  writes.textIfGiven(u"model", model);
  if (followPrint == 1) writes.dword(u"followPrint", 1);
  return writes.ok();
}

// On false the output arguments are left untouched. On true a value missing from the record
// arrives as empty text, 0 or false, so callers must check those they depend on.
bool readUserQueue(const std::u16string& queueUuid, std::u16string& printerName, std::u16string& ip, DWORD& port,
                   std::u16string& lprName, std::u16string& model, bool& followPrint) {
  auto key = config_keys::queueKey(HKEY_CURRENT_USER, queueUuid);
  if (!keyOpens(HKEY_CURRENT_USER, key)) return false;
  printerName = stringAt(HKEY_CURRENT_USER, key, u"currentLocalName");
  ip = stringAt(HKEY_CURRENT_USER, key, u"ip");
  port = dwordAt(HKEY_CURRENT_USER, key, u"port");
  lprName = stringAt(HKEY_CURRENT_USER, key, u"lprname");
  model = stringAt(HKEY_CURRENT_USER, key, u"model");
  followPrint = isFlagSet(HKEY_CURRENT_USER, key, u"followPrint");
  return true;
}

// Creates the record if needed, so a queue can have the flag and nothing else; readUserQueue then
// succeeds with empty texts. Clearing stores 0, which listQueuesWithPrinters treats like a missing
// flag when installOnly is set.
bool setUserQueueInstallFlag(const std::u16string& queueUuid, bool install) {
  auto key = config_keys::queueKey(HKEY_CURRENT_USER, queueUuid);
  return createKey(HKEY_CURRENT_USER, key) && regSetDword(HKEY_CURRENT_USER, *key, u"Install", install ? 1 : 0);
}

// All four values are written even when empty or 0, so a second call replaces the whole set and
// cannot mix old rights with new ones.
bool writeQueueRestoreData(const std::u16string& queueUuid, const std::u16string& userName,
                           const std::u16string& domain, const std::u16string& dacl, DWORD attributes) {
  auto key = config_keys::restoreDataKey(queueUuid);
  if (!createKey(HKEY_LOCAL_MACHINE, key)) return false;
  Writes writes(HKEY_LOCAL_MACHINE, *key);
  writes.text(u"username", userName);
  writes.text(u"domain", domain);
  writes.text(u"dacl", dacl);
  writes.dword(u"attribs", attributes);
  return writes.ok();
}

// The outputs are overwritten even when the result is false. A missing key needs no test of its
// own, because it leaves the user name empty. The domain may be empty and the attributes 0 in a
// valid result.
bool readQueueRestoreData(const std::u16string& queueUuid, std::u16string& userName, std::u16string& domain,
                          std::u16string& dacl, DWORD& attributes) {
  auto key = config_keys::restoreDataKey(queueUuid);
  userName = stringAt(HKEY_LOCAL_MACHINE, key, u"username");
  domain = stringAt(HKEY_LOCAL_MACHINE, key, u"domain");
  dacl = stringAt(HKEY_LOCAL_MACHINE, key, u"dacl");
  attributes = dwordAt(HKEY_LOCAL_MACHINE, key, u"attribs");
  return !userName.empty() && !dacl.empty();
}

// A weaker test than readQueueRestoreData: the key alone is enough, even if the user name or
// access list is missing.
bool queueRestoreDataExists(const std::u16string& queueUuid) {
  return keyOpens(HKEY_LOCAL_MACHINE, config_keys::restoreDataKey(queueUuid));
}

bool writeFollowPrintListEntry(HKEY hive, const std::u16string& queueUuid, const FollowPrintPrinter& printer,
                               uint64_t timestamp, DWORD index) {
  auto entry = config_keys::followPrintEntryKey(hive, queueUuid, index);
  // The entry path is checked before the list key is created, so an unusable one leaves no empty
  // list behind.
  if (!entry || !createKey(hive, config_keys::followPrintListKey(hive, queueUuid)) || !createKey(hive, entry))
    return false;
  // Every value is written, empty or not, so reusing an index leaves nothing of the printer that
  // held it before.
  Writes writes(hive, *entry);
  writes.text(u"printerName", printer.printerName);
  writes.text(u"printerLocation", printer.printerLocation);
  writes.text(u"printerComment", printer.printerComment);
  writes.text(u"printerModel", printer.printerModel);
  writes.textUtf8(u"printerId", printer.printerId);
  writes.textUtf8(u"queueId", printer.queueId);
  writes.text(u"printerIp", printer.printerIp);
  writes.text(u"printerLPRPort", printer.printerLPRPort);
  writes.dword(u"printerNetPort", printer.printerNetPort);
  writes.qword(u"timestamp", timestamp);
  return writes.ok();
}

// A missing entry gives false and leaves the outputs alone, which is how RedundancyList finds the
// end of a list. With entries 0, 1 and 3 stored, its loop stops at 2 and does not reach 3.
bool readFollowPrintListEntry(HKEY hive, const std::u16string& queueUuid, FollowPrintPrinter& printer,
                              uint64_t& timestamp, DWORD index) {
  auto entry = config_keys::followPrintEntryKey(hive, queueUuid, index);
  if (!keyOpens(hive, entry)) return false;
  printer.printerName = stringAt(hive, entry, u"printerName");
  printer.printerLocation = stringAt(hive, entry, u"printerLocation");
  printer.printerComment = stringAt(hive, entry, u"printerComment");
  printer.printerModel = stringAt(hive, entry, u"printerModel");
  printer.printerId = utf8At(hive, entry, u"printerId");
  printer.queueId = utf8At(hive, entry, u"queueId");
  printer.printerIp = stringAt(hive, entry, u"printerIp");
  printer.printerLPRPort = stringAt(hive, entry, u"printerLPRPort");
  // The registry holds 32 bits and the low 16 are kept: 9100 stays 9100, while 65537 would become
  // 1.
  printer.printerNetPort = static_cast<uint16_t>(dwordAt(hive, entry, u"printerNetPort"));
  // The path can be dereferenced without a test because keyOpens has already failed for an empty
  // one.
  timestamp = regGetQword(hive, *entry, u"timestamp");
  return true;
}

// False for a missing entry matters to RedundancyList::write, which deletes upward from its new
// end until this fails. If 0 to 4 are stored and three entries remain, it deletes 3 and 4 and
// stops at 5.
bool deleteFollowPrintListEntry(HKEY hive, const std::u16string& queueUuid, DWORD index) {
  auto entry = config_keys::followPrintEntryKey(hive, queueUuid, index);
  return entry && regDeleteKey(hive, *entry) == ERROR_SUCCESS;
}

// The Machine variants only fix the hive, so they share numbering and values with the functions
// above.
bool writeFollowPrintListEntryMachine(const std::u16string& queueUuid, const FollowPrintPrinter& printer,
                                      uint64_t timestamp, DWORD index) {
  return writeFollowPrintListEntry(HKEY_LOCAL_MACHINE, queueUuid, printer, timestamp, index);
}

bool readFollowPrintListEntryMachine(const std::u16string& queueUuid, FollowPrintPrinter& printer, uint64_t& timestamp,
                                     DWORD index) {
  return readFollowPrintListEntry(HKEY_LOCAL_MACHINE, queueUuid, printer, timestamp, index);
}

bool deleteFollowPrintListEntryMachine(const std::u16string& queueUuid, DWORD index) {
  return deleteFollowPrintListEntry(HKEY_LOCAL_MACHINE, queueUuid, index);
}
