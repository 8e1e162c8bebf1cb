/*
 * Calls the functions that remove, change and read printers, then looks at the spooler and the
 * registry to see what really happened. Tests of the PrinterObjects fixture start with an empty
 * product key, add printers and ports, and tie a queue to a printer with writeQueueOf where
 * removal is tested. Ports are deleted apart from removeQueue, so a test must wait for that before
 * it looks for them. The case of missing rights runs in a child process, which can give up its
 * rights without harming the other tests.
 */
#include "client/huxservice/printer_objects.h"

#include <gtest/gtest.h>
#include <sddl.h>
#include <tcpxcv.h>
#include <winspool.h>


#include "common/config_keys.h"
#include "common/config_store.h"
#include "common/printer_helpers.h"
#include "common/queue_records.h"
#include "common/tests/config_test_support.h"
#include "common/tests/printer_test_support.h"
#include "client/huxservice/tests/printer_state_support.h"
#include "client/huxservice/tests/tcp_port_support.h"
#include "support/child_process.h"

namespace {

using printerstate::canonicalDacl;
using printerstate::daclOf;
using printerstate::portExists;

// An empty printer name makes a queue that has no printer. A failed assertion leaves only this
// helper, not the calling test.
void writeQueueOf(const std::u16string& queue, const std::u16string& printer) {
  ASSERT_TRUE(writeQueue(queue, printer, u"10.0.0.1", 9100, u"", u"", 0, u"", u"", u"m", false, 0));
}

// Looks at the registry key itself, so the answer does not depend on the code that reads queue
// records.
bool queueKeyExists(const std::u16string& queue) {
  return configtest::keyExists(HKEY_LOCAL_MACHINE, std::u16string(config_keys::kQueues) + u"\\" + queue);
}

class PrinterObjects : public printertest::SpoolerTest {
 protected:
  void SetUp() override {
    SpoolerTest::SetUp();
    // Settings left by an earlier test would change the results, so the whole tree goes and an
    // empty root is made again.
    ASSERT_TRUE(regDeleteTree(HKEY_LOCAL_MACHINE, config_keys::kRoot));
    configtest::createKey(HKEY_LOCAL_MACHINE, config_keys::kRoot);
  }
};

TEST_F(PrinterObjects, RemoveQueueDeletesPrinterQueueAndALonePort) {
  tcpporttest::addPort(tcpporttest::rawPort(u"IP_alone", u"127.0.0.1", 9100));
  tcpporttest::addPort(tcpporttest::rawPort(u"IP_shared", u"127.0.0.1", 9100));
  printertest::addPrinter(u"Alone", u"IP_alone");
  printertest::addPrinter(u"Shared A", u"IP_shared");
  printertest::addPrinter(u"Shared B", u"IP_shared");
  writeQueueOf(u"q-alone", u"Alone");
  // Only Shared A gets a queue. Shared B has none, yet it still counts as a user of the port and
  // keeps it alive.
  writeQueueOf(u"q-shared", u"Shared A");

  EXPECT_TRUE(removeQueue(u"q-alone"));
  EXPECT_TRUE(removeQueue(u"q-shared"));
  // The port deletions may still be running when removeQueue returns; without the wait the check
  // for IP_alone could come too early.
  waitForPortDeletions();
  EXPECT_FALSE(canOpenPrinter(u"Alone"));
  EXPECT_FALSE(canOpenPrinter(u"Shared A"));
  EXPECT_TRUE(canOpenPrinter(u"Shared B"));
  EXPECT_FALSE(queueKeyExists(u"q-alone"));
  EXPECT_FALSE(queueKeyExists(u"q-shared"));
  EXPECT_FALSE(portExists(u"IP_alone"));
  EXPECT_TRUE(portExists(u"IP_shared"));  // the other printer still uses it

  // A queue without a printer: nothing to do.
  writeQueueOf(u"q-none", u"");
  // Success here means that there was no printer to remove, not that the queue is gone: its key
  // stays.
  EXPECT_TRUE(removeQueue(u"q-none"));
  EXPECT_TRUE(queueKeyExists(u"q-none"));
}

TEST_F(PrinterObjects, CountOfPrintersOnAPort) {
  printertest::addPrinter(u"On shared port", u"Velmora");
  printertest::addPrinter(u"On file 1", u"FILE:");
  printertest::addPrinter(u"On file 2", u"FILE:");
  // Counts by the port name of the printers alone; no queue is written in this test.
  EXPECT_EQ(countPrintersOnPort(u"FILE:"), 2);
  EXPECT_EQ(countPrintersOnPort(u"file:"), 0);  // exactly the name
  EXPECT_EQ(countPrintersOnPort(u"Velmora"), -1);  // the product's shared port is never counted, so never deleted
}

// A user who may not manage printers: the printer stays and so does its
// queue; exit 0 when removeQueue says so.
TEST_CHILD_ROLE(remove_queue_as_user) {
  // Each exit code names one outcome: 100 if the user could not be changed, 1 if the printer was
  // deleted after all, 2 if removeQueue reported success, and 0 for the expected refusal of both.
  if (!testsupport::becomeUser("nobody")) return 100;
  if (deletePrinterByName(u"Kept")) return 1;
  return removeQueue(u"q-kept") ? 2 : 0;
}

TEST_F(PrinterObjects, APrinterThatCannotBeDeletedKeepsItsQueue) {
  printertest::addPrinter(u"Kept");
  writeQueueOf(u"q-kept", u"Kept");
  // The parent keeps its own rights, so it can still open the printer and read the queue key
  // afterwards.
  EXPECT_EQ(testsupport::runChild("remove_queue_as_user"), 0);
  EXPECT_TRUE(canOpenPrinter(u"Kept"));
  EXPECT_TRUE(queueKeyExists(u"q-kept"));
  EXPECT_TRUE(deletePrinterByName(u"No such printer"));  // the spooler says it does not exist
}

TEST_F(PrinterObjects, PurgeDeletesTheJobs) {
  printertest::addPrinter(u"Purged");
  {
    std::u16string name = u"Purged";
    HANDLE printer = nullptr;
    // Pausing a printer needs administer rights, which opening it without defaults does not ask
    // for.
    PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinterW(name.data(), &printer, &all));
    // A paused printer holds its jobs. Otherwise the job could be printed and gone before it is
    // counted.
    ASSERT_TRUE(SetPrinterW(printer, 0, nullptr, PRINTER_CONTROL_PAUSE));
    DOC_INFO_1W doc{nullptr, nullptr, nullptr};
    ASSERT_NE(StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
    EndDocPrinter(printer);
    ClosePrinter(printer);
  }
  auto jobCount = [] {
    std::u16string name = u"Purged";
    HANDLE printer = nullptr;
    OpenPrinterW(name.data(), &printer, nullptr);
    DWORD needed = 0, returned = 0;
    // Asks for the size first. With no jobs the size is 0, and the buffer then gets one byte so
    // that the second call has a valid pointer.
    EnumJobsW(printer, 0, 100, 1, nullptr, 0, &needed, &returned);
    std::vector<BYTE> buffer(needed ? needed : 1);
    EnumJobsW(printer, 0, 100, 1, buffer.data(), needed, &needed, &returned);
    ClosePrinter(printer);
    return returned;
  };
  // Shows that there is a job to purge; without it the 0 after the purge would prove nothing.
  ASSERT_EQ(jobCount(), 1u);
  EXPECT_TRUE(purgePrinterJobs(u"Purged"));
  EXPECT_EQ(jobCount(), 0u);
  EXPECT_FALSE(purgePrinterJobs(u"No such printer"));
}

TEST_F(PrinterObjects, FieldsAndAttributes) {
  printertest::addPrinter(u"Changed");
  ASSERT_TRUE(setPrinterLocationAndComment(u"Changed", u"Hall", u"New toner"));
  EXPECT_EQ(getPrinterLocation(u"Changed"), u"Hall");
  EXPECT_EQ(getPrinterComment(u"Changed"), u"New toner");

  // Set before the driver name on purpose: changing another field must not reset the access list,
  // which is checked after it.
  ASSERT_TRUE(setPrinterDacl(u"Changed", u"D:(A;;GA;;;WD)"));
  ASSERT_TRUE(setPrinterDriverName(u"Changed", u"Other Model"));
  EXPECT_EQ(getPrinterDriverName(u"Changed"), u"Other Model");
  // Both sides pass through the same text conversion, so the spelling of the rights does not
  // matter, only their meaning and order.
  EXPECT_EQ(daclOf(u"Changed"), canonicalDacl(u"D:(A;;GA;;;WD)"));  // the security stayed

  DWORD attributes = 0;
  ASSERT_TRUE(getPrinterAttributes(u"Changed", attributes));
  EXPECT_TRUE(attributes & PRINTER_ATTRIBUTE_LOCAL);
  ASSERT_TRUE(setPrinterAttributes(u"Changed", PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_HIDDEN));
  // The first mask is set, then the second is cleared. From LOCAL and HIDDEN, setting SHARED and
  // QUEUED gives all four; clearing HIDDEN and QUEUED leaves LOCAL and SHARED.
  ASSERT_TRUE(modifyPrinterAttributes(u"Changed", PRINTER_ATTRIBUTE_SHARED | PRINTER_ATTRIBUTE_QUEUED,
                                      PRINTER_ATTRIBUTE_HIDDEN | PRINTER_ATTRIBUTE_QUEUED));
  ASSERT_TRUE(getPrinterAttributes(u"Changed", attributes));
  // A bit in both masks ends up cleared.
  EXPECT_EQ(attributes, static_cast<DWORD>(PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_SHARED));
  EXPECT_FALSE(getPrinterAttributes(u"No such printer", attributes));
}

TEST_F(PrinterObjects, DaclDefaultAndLocalPrinterRights) {
  printertest::addPrinter(u"Guarded");
  // An empty text stands for the default access list.
  ASSERT_TRUE(setPrinterDacl(u"Guarded", u""));
  EXPECT_EQ(daclOf(u"Guarded"), canonicalDacl(kDefaultPrinterDacl));
  // A text with only an owner is refused, and the list set before must still be in place.
  EXPECT_FALSE(setPrinterDacl(u"Guarded", u"O:BA"));  // no DACL in the text
  EXPECT_EQ(daclOf(u"Guarded"), canonicalDacl(kDefaultPrinterDacl));

  // Builds on the default list set above, so the expected text holds both its entries and the
  // added ones.
  ASSERT_TRUE(grantLocalPrinterRights(u"Guarded"));
  // Everyone's print right was there already and merged; the other five are
  // added in their order.
  EXPECT_EQ(daclOf(u"Guarded"),
            canonicalDacl(u"D:(A;OIIO;RPWPSDRCWDWO;;;SY)(A;;LCSWSDRCWDWO;;;SY)(A;;SWRC;;;WD)"
                          u"(A;OIIO;0xf0010;;;BA)(A;;0xf000c;;;BA)(A;OIIO;0xf0010;;;CO)"
                          u"(A;OIIO;0xf0010;;;PU)(A;;0xf000c;;;PU)"));
  EXPECT_FALSE(grantLocalPrinterRights(u"No such printer"));
}

TEST_F(PrinterObjects, OwnerByWellKnownNameAndByLookup) {
  printertest::addPrinter(u"Owned");
  // Both reads fill the same strings. The second expects another account and domain, so values
  // left from the first cannot pass.
  std::u16string account, domain;
  ASSERT_TRUE(setPrinterOwner(u"Owned", SE_PRINTER, u"SYSTEM", u"NT AUTHORITY"));
  ASSERT_TRUE(getPrinterOwner(account, domain, u"Owned", SE_PRINTER));
  EXPECT_EQ(account, u"SYSTEM");
  EXPECT_EQ(domain, u"NT AUTHORITY");
  ASSERT_TRUE(setPrinterOwner(u"Owned", SE_PRINTER, u"Administrators", u"BUILTIN"));
  ASSERT_TRUE(getPrinterOwner(account, domain, u"Owned", SE_PRINTER));
  EXPECT_EQ(account, u"Administrators");
  EXPECT_EQ(domain, u"BUILTIN");
  EXPECT_FALSE(setPrinterOwner(u"Owned", SE_PRINTER, u"nobody-at-all", u"NOWHERE"));
  EXPECT_FALSE(getPrinterOwner(account, domain, u"No such printer", SE_PRINTER));
}

// Needs no printer and therefore no spooler fixture. The result is -2 when a name is empty or
// there is nowhere to put the SID, 0 when no such account is found, and 1 when the SID was
// written.
TEST(AccountSid, ResultCodes) {
  std::vector<BYTE> sid;
  EXPECT_EQ(lookupAccountSid(u"Administrators", u"", &sid), -2);
  EXPECT_EQ(lookupAccountSid(u"", u"BUILTIN", &sid), -2);
  EXPECT_EQ(lookupAccountSid(u"Administrators", u"BUILTIN", nullptr), -2);
  EXPECT_EQ(lookupAccountSid(u"nobody-at-all", u"NOWHERE", &sid), 0);
  ASSERT_EQ(lookupAccountSid(u"Administrators", u"BUILTIN", &sid), 1);
  LPWSTR text = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidW(sid.data(), &text));
  // The well-known SID of the local Administrators group, the same on every Windows machine.
  EXPECT_EQ(std::u16string(text), u"S-1-5-32-544");
  // The conversion allocates the text with LocalAlloc, so the caller frees it this way.
  LocalFree(text);
}

TEST_F(PrinterObjects, IPrintRemoval) {
  // A printer that does not exist counts as removed, so this succeeds even without the tool.
  EXPECT_TRUE(removeIPrintPrinter(u"No such printer", 1));
  printertest::addPrinter(u"Still there");
  EXPECT_FALSE(removeIPrintPrinter(u"Still there", 1));  // the tool is not here; the printer stays
  printertest::addPrinter(u"Quote\"d");
  EXPECT_FALSE(removeIPrintPrinter(u"Quote\"d", 1));  // refused before any command line is made
}

}  // namespace
