// Queue records: the machine record of each installed queue (HKEY_LOCAL_MACHINE
// "SOFTWARE\Velmora\Queues\UUID"), the per-user record the tray client keeps
// (HKEY_CURRENT_USER "SOFTWARE\Velmora\VelmoraClient\Queues\UUID"), the
// follow-print list entries kept under either, and the restore data of a
// hooked printer. Functions report failure only through their results.
//
// A queue UUID that is empty or holds a backslash, or that makes a key path
// longer than 255 units, names no queue: reads give empty text or 0, writes fail.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/follow_print_printer.h"

// The LPR name that tells writeQueue to keep the stored "lprname".
inline constexpr char16_t kKeepLprName[] = u"do not update existing LPRname";

// "LastAccessedTimeStamp" of a queue that never ages.
inline constexpr uint64_t kQueueNeverAges = 0x7FFFFFFFFFFFFFFFull;

// Writes the printer's tag and the machine record, each value only when given
// (texts not empty, numbers not 0, the flags only as 1; "lprname" unless it is
// kKeepLprName), so an update never erases a stored value. The tag is written
// only for a non-empty printer name. True when every write succeeded.
bool writeQueue(const std::u16string& queueUuid, const std::u16string& printerName, const std::u16string& ip,
                DWORD port, const std::u16string& lprName, const std::u16string& snmpCommunity, DWORD snmpIndex,
                const std::u16string& serverUuid, const std::u16string& configUuid, const std::u16string& model,
                bool localPrinter, DWORD followPrint);
// Updates of an existing record; false when the queue key is missing.
bool setQueuePrinterName(const std::u16string& queueUuid, const std::u16string& printerName);
bool setQueuePortSettings(const std::u16string& queueUuid, const std::u16string& ip, DWORD port,
                          const std::u16string& lprName, const std::u16string& snmpCommunity, DWORD snmpIndex);
// True when the queue exists and one of the five differs from its record
// (texts compared exactly).
bool queuePortSettingsChanged(const std::u16string& queueUuid, const std::u16string& ip, DWORD port,
                              const std::u16string& lprName, const std::u16string& snmpCommunity, DWORD snmpIndex);

bool queueExists(const std::u16string& queueUuid);
std::u16string getQueueIp(const std::u16string& queueUuid);
DWORD getQueuePort(const std::u16string& queueUuid);
std::u16string getQueueLprName(const std::u16string& queueUuid);
std::u16string getQueueModel(const std::u16string& queueUuid);
std::u16string getQueueSnmpCommunity(const std::u16string& queueUuid);
DWORD getQueueSnmpIndex(const std::u16string& queueUuid);
std::u16string getQueueConfigUuid(const std::u16string& queueUuid);
bool isLocalPrinterQueue(const std::u16string& queueUuid);  // "localPrinter" is 1
bool isFollowPrintQueue(const std::u16string& queueUuid);   // "followPrint" is 1

// The same values from the machine record for HKEY_LOCAL_MACHINE and from the
// per-user record for any other hive.
std::u16string getQueueIpIn(HKEY hive, const std::u16string& queueUuid);
std::u16string getQueueLprNameIn(HKEY hive, const std::u16string& queueUuid);
std::u16string getQueueModelIn(HKEY hive, const std::u16string& queueUuid);
DWORD getQueuePortIn(HKEY hive, const std::u16string& queueUuid);
std::u16string getQueueCurrentLocalNameIn(HKEY hive, const std::u16string& queueUuid);
bool isFollowPrintQueueIn(HKEY hive, const std::u16string& queueUuid);

// "LastAccessedTimeStamp", seconds since 1970 (UTC). The getter never gives 0:
// a queue without a stamp is stamped now, so its age counts from then.
bool touchQueueLastAccessed(const std::u16string& queueUuid);
bool pinQueueLastAccessed(const std::u16string& queueUuid);  // kQueueNeverAges
uint64_t getQueueLastAccessed(const std::u16string& queueUuid);

// Removes the printer's tag, the restore data, the follow-print list and the
// queue key; true when the queue key was deleted. Per-user records stay.
bool deleteQueue(const std::u16string& queueUuid);

// The per-user record. writeUserQueue needs a queue UUID, a printer name and a
// model, and for a queue that does not follow the user also an ip and a port;
// without them it writes nothing and fails.
bool writeUserQueue(const std::u16string& queueUuid, const std::u16string& printerName, const std::u16string& ip,
                    DWORD port, const std::u16string& lprName, const std::u16string& model, DWORD followPrint);
// Reads the six values; false when the record does not exist.
bool readUserQueue(const std::u16string& queueUuid, std::u16string& printerName, std::u16string& ip, DWORD& port,
                   std::u16string& lprName, std::u16string& model, bool& followPrint);
bool setUserQueueInstallFlag(const std::u16string& queueUuid, bool install);

// The rights of a hooked printer before the service locked them down.
bool writeQueueRestoreData(const std::u16string& queueUuid, const std::u16string& userName,
                           const std::u16string& domain, const std::u16string& dacl, DWORD attributes);
// True only when the user name and the access list text are not empty.
bool readQueueRestoreData(const std::u16string& queueUuid, std::u16string& userName, std::u16string& domain,
                          std::u16string& dacl, DWORD& attributes);
bool queueRestoreDataExists(const std::u16string& queueUuid);

// Follow-print list entries "0", "1", ... of a queue's machine record
// (HKEY_LOCAL_MACHINE) or per-user record (HKEY_CURRENT_USER).
bool writeFollowPrintListEntry(HKEY hive, const std::u16string& queueUuid, const FollowPrintPrinter& printer,
                               uint64_t timestamp, DWORD index);
bool readFollowPrintListEntry(HKEY hive, const std::u16string& queueUuid, FollowPrintPrinter& printer,
                              uint64_t& timestamp, DWORD index);
bool deleteFollowPrintListEntry(HKEY hive, const std::u16string& queueUuid, DWORD index);
bool writeFollowPrintListEntryMachine(const std::u16string& queueUuid, const FollowPrintPrinter& printer,
                                      uint64_t timestamp, DWORD index);
bool readFollowPrintListEntryMachine(const std::u16string& queueUuid, FollowPrintPrinter& printer, uint64_t& timestamp,
                                     DWORD index);
bool deleteFollowPrintListEntryMachine(const std::u16string& queueUuid, DWORD index);
