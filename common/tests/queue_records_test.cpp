/*
 * Checks the queue records kept in the registry: machine queues, user queues, and the restore data
 * and follow-print lists that belong to them. The tests write through the record functions and
 * read back through the getters, and use the plain registry helpers where the stored form itself
 * matters. Many start from writeOfficeQueue, which gives q1 a full record that later calls update,
 * compare or delete. Calls that must fail are followed by checks that they left no key behind.
 */
#include "common/queue_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/config_store.h"
#include "common/file_helpers.h"
#include "common/string_helpers.h"
#include "config_test_support.h"

namespace {

using configtest::addPrinter;
using configtest::keyExists;
using configtest::printerTag;
using configtest::queueKey;

class QueueRecords : public configtest::ConfigStoreTest {
 protected:
  // A queue installed from the server for the printer "Office".
  static void writeOfficeQueue() {
    // The printer must exist before the queue is written, as writeQueue returns false without it.
    // A failed ASSERT here leaves only this helper; the calling test goes on.
    addPrinter(u"Office");
    ASSERT_TRUE(writeQueue(u"q1", u"Office", u"10.1.1.5", 515, u"lpt1", u"public", 3, u"server-1", u"config-1",
                           u"Office Laser", false, 0));
  }
};

// Path of a user's queue record relative to HKEY_CURRENT_USER. It does no checking: an empty name
// gives the path of the parent key with a trailing backslash.
std::u16string userQueueKey(const std::u16string& queue) {
  return std::u16string(config_keys::kUserQueues) + u"\\" + queue;
}

TEST_F(QueueRecords, WrittenQueueReadsBackAndTagsItsPrinter) {
  writeOfficeQueue();
  EXPECT_TRUE(queueExists(u"q1"));
  // writeQueue also stores the queue's name at the printer, which links the printer back to its
  // queue. deleteQueue has to take this tag away again.
  EXPECT_EQ(printerTag(u"Office"), u"q1");
  EXPECT_EQ(getQueuePrinterName(u"q1"), u"Office");
  EXPECT_EQ(getQueueIp(u"q1"), u"10.1.1.5");
  EXPECT_EQ(getQueuePort(u"q1"), 515u);
  EXPECT_EQ(getQueueLprName(u"q1"), u"lpt1");
  EXPECT_EQ(getQueueSnmpCommunity(u"q1"), u"public");
  EXPECT_EQ(getQueueSnmpIndex(u"q1"), 3u);
  EXPECT_EQ(getQueueServerUuid(u"q1"), u"server-1");
  EXPECT_EQ(getQueueConfigUuid(u"q1"), u"config-1");
  EXPECT_EQ(getQueueModel(u"q1"), u"Office Laser");
  EXPECT_FALSE(isLocalPrinterQueue(u"q1"));
  EXPECT_FALSE(isFollowPrintQueue(u"q1"));
  EXPECT_EQ(getQueueCurrentLocalNameIn(HKEY_LOCAL_MACHINE, u"q1"), u"Office");
}

TEST_F(QueueRecords, AnUpdateNeverErasesWhatItDoesNotGive) {
  writeOfficeQueue();
  // An empty text or a zero number means "not given" and leaves the stored value. The LPR name
  // cannot work that way, because empty is a valid name, so a fixed text stands for "keep". It is
  // spelled out here, while a later call uses kKeepLprName, so a change to that text shows up in
  // this test.
  ASSERT_TRUE(writeQueue(u"q1", u"Office", u"", 0, u"do not update existing LPRname", u"", 0, u"", u"", u"", false, 0));
  EXPECT_EQ(getQueueIp(u"q1"), u"10.1.1.5");
  EXPECT_EQ(getQueuePort(u"q1"), 515u);
  EXPECT_EQ(getQueueLprName(u"q1"), u"lpt1");
  EXPECT_EQ(getQueueSnmpCommunity(u"q1"), u"public");
  EXPECT_EQ(getQueueSnmpIndex(u"q1"), 3u);
  EXPECT_EQ(getQueueModel(u"q1"), u"Office Laser");
  EXPECT_EQ(getQueueServerUuid(u"q1"), u"server-1");

  // An empty LPR name is a name: raw printing.
  ASSERT_TRUE(writeQueue(u"q1", u"Office", u"", 0, u"", u"", 0, u"", u"", u"", true, 1));
  EXPECT_EQ(getQueueLprName(u"q1"), u"");
  EXPECT_TRUE(isLocalPrinterQueue(u"q1"));
  EXPECT_TRUE(isFollowPrintQueue(u"q1"));
  // Once set, the flags stay set.
  ASSERT_TRUE(writeQueue(u"q1", u"Office", u"", 0, kKeepLprName, u"", 0, u"", u"", u"", false, 0));
  // The false and 0 passed above count as "not given" as well, so this call cannot turn a flag
  // off.
  EXPECT_TRUE(isLocalPrinterQueue(u"q1"));
  EXPECT_TRUE(isFollowPrintQueue(u"q1"));
}

TEST_F(QueueRecords, FlagsCountOnlyWhenExactlyOne) {
  // 2 is neither off nor the one value that means on. A getter that tested for nonzero would
  // answer true here.
  configtest::setDword(HKEY_LOCAL_MACHINE, queueKey(u"q1"), u"localPrinter", 2);
  configtest::setDword(HKEY_LOCAL_MACHINE, queueKey(u"q1"), u"followPrint", 2);
  EXPECT_FALSE(isLocalPrinterQueue(u"q1"));
  EXPECT_FALSE(isFollowPrintQueue(u"q1"));
}

TEST_F(QueueRecords, AWriteForAPrinterNotYetInstalledStillWritesTheRecord) {
  // False here does not mean that nothing was written: the record stands, and only the printer's
  // tag could not be set. The printer's key must not be created on the way, since a key there
  // would look like an installed printer.
  EXPECT_FALSE(writeQueue(u"q1", u"Not yet", u"10.1.1.5", 9100, u"", u"", 0, u"", u"", u"m", false, 0));
  EXPECT_EQ(getQueueIp(u"q1"), u"10.1.1.5");
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, configtest::printerKey(u"Not yet")));
}

TEST_F(QueueRecords, PortSettingsUpdateAnExistingQueueOnly) {
  // Unlike writeQueue, these two setters need an existing queue. They must not create its key, or
  // a late settings update would bring a deleted queue back as a partial record.
  EXPECT_FALSE(setQueuePortSettings(u"q1", u"10.9.9.9", 9100, u"", u"", 0));
  EXPECT_FALSE(setQueuePrinterName(u"q1", u"Office"));
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, queueKey(u"q1")));

  writeOfficeQueue();
  // The empty LPR name is stored, replacing "lpt1", while the SNMP index 0 means "not given" and
  // leaves the 3.
  EXPECT_TRUE(setQueuePortSettings(u"q1", u"10.9.9.9", 9100, u"", u"private", 0));
  EXPECT_EQ(getQueueIp(u"q1"), u"10.9.9.9");
  EXPECT_EQ(getQueuePort(u"q1"), 9100u);
  EXPECT_EQ(getQueueLprName(u"q1"), u"");
  EXPECT_EQ(getQueueSnmpIndex(u"q1"), 3u);
  // No printer name: the spooler's Printers key itself is left alone.
  EXPECT_EQ(regGetString(HKEY_LOCAL_MACHINE, config_keys::kPrinters, config_keys::kPrinterTagValue), u"");

  addPrinter(u"Hall");
  EXPECT_TRUE(setQueuePrinterName(u"q1", u"Hall"));
  EXPECT_EQ(getQueuePrinterName(u"q1"), u"Hall");
  EXPECT_EQ(printerTag(u"Hall"), u"q1");
  // Moving the queue to another printer must leave the other settings alone, so the LPR name is
  // still the empty one stored above.
  EXPECT_EQ(getQueueLprName(u"q1"), u"");
}

TEST_F(QueueRecords, PortSettingsChangedComparesExactly) {
  // A queue without a record reports no change, so a false answer does not prove that the queue
  // exists.
  EXPECT_FALSE(queuePortSettingsChanged(u"q1", u"10.1.1.5", 515, u"lpt1", u"public", 3));
  writeOfficeQueue();
  struct Case {
    const char16_t* ip;
    DWORD port;
    const char16_t* lprName;
    const char16_t* community;
    DWORD index;
    bool changed;
  };
  // After the first case, which equals the stored record, each case differs in one field. "LPT1"
  // and "Public" differ from the stored texts in case only and still count as changes.
  const Case cases[] = {
      {u"10.1.1.5", 515, u"lpt1", u"public", 3, false}, {u"10.1.1.6", 515, u"lpt1", u"public", 3, true},
      {u"10.1.1.5", 516, u"lpt1", u"public", 3, true},  {u"10.1.1.5", 515, u"LPT1", u"public", 3, true},
      {u"10.1.1.5", 515, u"lpt1", u"Public", 3, true},  {u"10.1.1.5", 515, u"lpt1", u"public", 4, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(queuePortSettingsChanged(u"q1", c.ip, c.port, c.lprName, c.community, c.index), c.changed)
        << c.port << " " << c.index;
}

TEST_F(QueueRecords, LastAccessStampCountsFromTheFirstQuestion) {
  // The bare key has no stamp yet, so the first read has to supply one.
  configtest::createKey(HKEY_LOCAL_MACHINE, queueKey(u"q1"));
  const uint64_t before = static_cast<uint64_t>(currentTime());
  const uint64_t first = getQueueLastAccessed(u"q1");
  EXPECT_GE(first, before);
  EXPECT_LE(first, static_cast<uint64_t>(currentTime()));
  // The first read stored its answer. Were it worked out anew each time, the queue would always
  // look just used and its age would never grow.
  EXPECT_EQ(getQueueLastAccessed(u"q1"), first);
  EXPECT_TRUE(pinQueueLastAccessed(u"q1"));
  // The largest signed 64-bit number, so a pinned queue stays positive when read as signed and
  // compares later than a current time.
  EXPECT_EQ(getQueueLastAccessed(u"q1"), 0x7FFFFFFFFFFFFFFFull);
  // A touch replaces the pin with the current time, so a pin lasts only until the next touch.
  EXPECT_TRUE(touchQueueLastAccessed(u"q1"));
  EXPECT_LE(getQueueLastAccessed(u"q1"), static_cast<uint64_t>(currentTime()));
  // The stamp needs the queue.
  EXPECT_FALSE(touchQueueLastAccessed(u"q2"));
  // Neither call may create the queue it was asked to stamp, which the next line checks.
  EXPECT_FALSE(pinQueueLastAccessed(u"q2"));
  EXPECT_FALSE(queueExists(u"q2"));
}

TEST_F(QueueRecords, UserQueueNeedsWhatItsKindNeeds) {
  struct Case {
    const char16_t* queue;
    const char16_t* printer;
    const char16_t* ip;
    DWORD port;
    const char16_t* model;
    DWORD followPrint;
    bool written;
  };
  const Case cases[] = {
      {u"u1", u"Office", u"10.1.1.5", 515, u"Laser", 0, true},
      {u"u2", u"Office", u"10.1.1.5", 0, u"Laser", 0, false},  // no port
      {u"u3", u"Office", u"", 515, u"Laser", 0, false},        // no ip
      {u"u4", u"Follow", u"", 0, u"Laser", 1, true},           // a follow-print queue needs no printer address
      {u"u5", u"Follow", u"", 0, u"", 1, false},               // but a model
      {u"u6", u"", u"10.1.1.5", 515, u"Laser", 0, false},      // and a printer name
      {u"", u"Office", u"10.1.1.5", 515, u"Laser", 0, false},
  };
  for (const auto& c : cases) {
    const std::u16string queue = c.queue;
    EXPECT_EQ(writeUserQueue(queue, c.printer, c.ip, c.port, u"", c.model, c.followPrint), c.written)
        << std::string(queue.begin(), queue.end());
    // The empty name is left out because its path would name the parent of the user queues, which
    // exists once u1 is written.
    if (!queue.empty()) {
      // A refused write leaves no key at all, not a record with some of its values.
      EXPECT_EQ(keyExists(HKEY_CURRENT_USER, userQueueKey(queue)), c.written);
    }
  }
  std::u16string printer, ip, lprName, model;
  DWORD port = 0;
  bool followPrint = false;
  // A follow-print queue reads back although its address is empty and its port is 0; the reader
  // must not ask for more than the writer did.
  ASSERT_TRUE(readUserQueue(u"u4", printer, ip, port, lprName, model, followPrint));
  EXPECT_EQ(printer, u"Follow");
  EXPECT_EQ(model, u"Laser");
  EXPECT_TRUE(followPrint);
  EXPECT_FALSE(readUserQueue(u"u2", printer, ip, port, lprName, model, followPrint));
}

TEST_F(QueueRecords, UserQueueValuesComeFromTheUsersHive) {
  writeOfficeQueue();
  // The same name q1 in both hives with different values: a getter that read the wrong hive would
  // return the office queue's data.
  ASSERT_TRUE(writeUserQueue(u"q1", u"My office", u"10.2.2.2", 9100, u"raw", u"User Laser", 0));
  EXPECT_EQ(getQueueIpIn(HKEY_CURRENT_USER, u"q1"), u"10.2.2.2");
  EXPECT_EQ(getQueuePortIn(HKEY_CURRENT_USER, u"q1"), 9100u);
  EXPECT_EQ(getQueueLprNameIn(HKEY_CURRENT_USER, u"q1"), u"raw");
  EXPECT_EQ(getQueueModelIn(HKEY_CURRENT_USER, u"q1"), u"User Laser");
  EXPECT_EQ(getQueueCurrentLocalNameIn(HKEY_CURRENT_USER, u"q1"), u"My office");
  EXPECT_FALSE(isFollowPrintQueueIn(HKEY_CURRENT_USER, u"q1"));
  EXPECT_EQ(getQueueIpIn(HKEY_LOCAL_MACHINE, u"q1"), u"10.1.1.5");
  // The server's identifier belongs to the machine record, which holds "server-1". The user's
  // record must not carry one.
  EXPECT_EQ(regGetString(HKEY_CURRENT_USER, userQueueKey(u"q1"), u"ServerUUID"), u"");

  // Setting the flag creates the key when needed, so a queue can be marked for installation before
  // its record is written.
  EXPECT_TRUE(setUserQueueInstallFlag(u"q9", true));
  EXPECT_EQ(regGetDword(HKEY_CURRENT_USER, userQueueKey(u"q9"), u"Install"), 1u);
  EXPECT_TRUE(setUserQueueInstallFlag(u"q9", false));
  EXPECT_EQ(regGetDword(HKEY_CURRENT_USER, userQueueKey(u"q9"), u"Install"), 0u);
}

TEST_F(QueueRecords, RestoreDataNeedsAnAccountAndAnAccessList) {
  writeOfficeQueue();
  EXPECT_FALSE(queueRestoreDataExists(u"q1"));
  // All parts go in through one call. The record counts as present only when it can be used to
  // restore, as the case with the empty access list below shows.
  ASSERT_TRUE(writeQueueRestoreData(u"q1", u"alice", u"CORP", u"D:(A;;GA;;;WD)", 0x240));
  EXPECT_TRUE(queueRestoreDataExists(u"q1"));
  std::u16string user, domain, dacl;
  DWORD attributes = 0;
  EXPECT_TRUE(readQueueRestoreData(u"q1", user, domain, dacl, attributes));
  EXPECT_EQ(user, u"alice");
  EXPECT_EQ(domain, u"CORP");
  EXPECT_EQ(dacl, u"D:(A;;GA;;;WD)");
  EXPECT_EQ(attributes, 0x240u);

  // Here an empty text does replace the old one, unlike in writeQueue: the access list written
  // before must not survive beside newly written data.
  ASSERT_TRUE(writeQueueRestoreData(u"q1", u"alice", u"CORP", u"", 0x240));
  EXPECT_FALSE(readQueueRestoreData(u"q1", user, domain, dacl, attributes));
  // The outputs are filled even though the read failed. Callers must go by the result and not by
  // whether a text came back.
  EXPECT_EQ(user, u"alice");
}

// Makes a printer whose fields differ by n, so that swapped entries or fields show up. Printer 1
// has no LPR name and port 9100; the others print by LPR, for example n = 2 gives "lpq2", port 515
// and address 10.0.0.2.
FollowPrintPrinter followPrintPrinter(int n) {
  FollowPrintPrinter printer;
  const std::u16string tag = utf8ToWide(std::to_string(n));
  printer.printerName = u"Printer " + tag;
  printer.printerLocation = u"Floor " + tag;
  printer.printerComment = u"Comment \u00e9 " + tag;
  printer.printerModel = u"Model " + tag;
  // The same accented letter as in the comment field, here as UTF-8 bytes. The id is a narrow
  // string and the comment a wide one, so both must survive storing without a change of encoding.
  printer.printerId = "id-\xc3\xa9-" + std::to_string(n);
  printer.queueId = "queue-" + std::to_string(n);
  printer.printerIp = u"10.0.0." + tag;
  printer.printerLPRPort = n == 1 ? u"" : u"lpq" + tag;
  printer.printerNetPort = n == 1 ? 9100 : 515;
  return printer;
}

TEST_F(QueueRecords, FollowPrintEntriesReadBackEqualInEitherHive) {
  // No record of q1 is written first, so writing an entry has to create the keys above it.
  for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    for (int n = 0; n < 3; ++n)
      ASSERT_TRUE(writeFollowPrintListEntry(hive, u"q1", followPrintPrinter(n), 1700000000 + n, n));
    for (int n = 0; n < 3; ++n) {
      FollowPrintPrinter printer;
      uint64_t stamp = 0;
      ASSERT_TRUE(readFollowPrintListEntry(hive, u"q1", printer, stamp, n));
      EXPECT_EQ(printer, followPrintPrinter(n)) << n;
      EXPECT_EQ(stamp, 1700000000u + n);
    }
    FollowPrintPrinter printer;
    uint64_t stamp = 0;
    // Index 3 is one past the last entry. The false result lets a caller read from 0 upwards until
    // it fails, without a stored count.
    EXPECT_FALSE(readFollowPrintListEntry(hive, u"q1", printer, stamp, 3));
    EXPECT_TRUE(deleteFollowPrintListEntry(hive, u"q1", 2));
    // Deleting an entry that is already gone reports false, so a caller can tell when nothing is
    // left to delete.
    EXPECT_FALSE(deleteFollowPrintListEntry(hive, u"q1", 2));
    EXPECT_FALSE(readFollowPrintListEntry(hive, u"q1", printer, stamp, 2));
  }
  // Entry 0 was not deleted, so its keys show that each hive has its own list under its own queue
  // path.
  EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, queueKey(u"q1") + u"\\followPrintList\\0"));
  EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, userQueueKey(u"q1") + u"\\followPrintList\\0"));
}

TEST_F(QueueRecords, FollowPrintEntryValuesAsStored) {
  ASSERT_TRUE(writeFollowPrintListEntryMachine(u"q1", followPrintPrinter(1), 5, 0));
  // Reads the entry by its path and value names, which are the stored format. Renaming one in the
  // code would lose lists written earlier, and a test that only wrote and read back would not
  // notice.
  const std::u16string entry = queueKey(u"q1") + u"\\followPrintList\\0";
  EXPECT_EQ(regGetDword(HKEY_LOCAL_MACHINE, entry, u"printerNetPort"), 9100u);
  EXPECT_EQ(regGetString(HKEY_LOCAL_MACHINE, entry, u"printerLPRPort"), u"");
  EXPECT_EQ(regGetQword(HKEY_LOCAL_MACHINE, entry, u"timestamp"), 5u);
  // A port stored wider than 16 bits keeps its low 16 bits; missing texts read empty.
  ASSERT_TRUE(regSetDword(HKEY_LOCAL_MACHINE, entry, u"printerNetPort", 0x10203));
  ASSERT_TRUE(regDeleteValue(HKEY_LOCAL_MACHINE, entry, u"printerName"));
  FollowPrintPrinter printer;
  uint64_t stamp = 0;
  ASSERT_TRUE(readFollowPrintListEntryMachine(u"q1", printer, stamp, 0));
  // 0x10203 cut to 16 bits is 0x0203, which is 515.
  EXPECT_EQ(printer.printerNetPort, 0x0203);
  EXPECT_EQ(printer.printerName, u"");
  EXPECT_TRUE(deleteFollowPrintListEntryMachine(u"q1", 0));
}

TEST_F(QueueRecords, DeleteQueueLeavesNothingOfIt) {
  writeOfficeQueue();
  ASSERT_TRUE(writeQueueRestoreData(u"q1", u"alice", u"CORP", u"D:", 0));
  // Entries 0, 1 and 3: a gap in the numbering does not keep the queue.
  for (int n : {0, 1, 3}) ASSERT_TRUE(writeFollowPrintListEntryMachine(u"q1", followPrintPrinter(n), 1, n));
  ASSERT_TRUE(writeUserQueue(u"q1", u"Office", u"10.1.1.5", 515, u"", u"Office Laser", 0));
  // "Hall" is not installed, so this call returns false; only the record of q2 is needed, as a
  // neighbour that must survive.
  writeQueue(u"q2", u"Hall", u"10.1.1.6", 515, u"", u"", 0, u"", u"", u"m", false, 0);

  EXPECT_TRUE(deleteQueue(u"q1"));
  EXPECT_FALSE(queueExists(u"q1"));
  EXPECT_FALSE(queueRestoreDataExists(u"q1"));
  // Only the tag leaves the printer. The printer's key itself belongs to the spooler and stays.
  EXPECT_EQ(printerTag(u"Office"), u"");
  EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, configtest::printerKey(u"Office")));
  EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, userQueueKey(u"q1")));  // the user's record is the user's
  EXPECT_TRUE(queueExists(u"q2"));
  // A queue that is gone cannot be deleted again: false tells the caller that there was nothing to
  // remove.
  EXPECT_FALSE(deleteQueue(u"q1"));
}

TEST_F(QueueRecords, QueueUuidsThatAreNotOneKeyAreRefused) {
  writeOfficeQueue();
  // std::size counts the terminator of kQueues, so for a path of L characters this makes 255 - L
  // units. Path, backslash and name together are then 256 units, one more than 255.
  const std::u16string tooLong(255 - std::size(config_keys::kQueues) + 1, u'q');
  // An empty name would address the key that holds all queues, and a name with a backslash would
  // address a key inside another queue. Deleting or writing by such a name would damage other
  // records.
  for (const std::u16string& uuid : {std::u16string(), std::u16string(u"q1\\restoredata"), tooLong}) {
    EXPECT_FALSE(writeQueue(uuid, u"", u"10.0.0.1", 1, u"x", u"", 0, u"", u"", u"", false, 0));
    EXPECT_FALSE(deleteQueue(uuid));
    EXPECT_FALSE(queueExists(uuid));
    // The other arguments would make a valid user queue, so the name alone causes the refusal.
    EXPECT_FALSE(writeUserQueue(uuid, u"p", u"10.0.0.1", 1, u"", u"m", 0));
    EXPECT_FALSE(writeQueueRestoreData(uuid, u"u", u"d", u"D:", 0));
    EXPECT_FALSE(writeFollowPrintListEntryMachine(uuid, followPrintPrinter(0), 1, 0));
    EXPECT_FALSE(setUserQueueInstallFlag(uuid, true));
    EXPECT_EQ(getQueueIp(uuid), u"");
  }
  // The refused calls must not have reached the neighbours either: q1 is whole, no value landed on
  // the parent key, and q1 gained no restore data.
  EXPECT_TRUE(queueExists(u"q1"));
  EXPECT_EQ(getQueueIp(u"q1"), u"10.1.1.5");
  EXPECT_EQ(regGetString(HKEY_LOCAL_MACHINE, config_keys::kQueues, u"ip"), u"");
  EXPECT_FALSE(queueRestoreDataExists(u"q1"));
}

}  // namespace
