// Hooking, unhooking and migrating printers with the service object in the
// test's process, against the spooler stand-in and the test server; the
// queue installation the server's verdicts call for is recorded instead.
#include <gtest/gtest.h>
#include <windows.h>
#include <winspool.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>

#include "client/huxservice/chux_service.h"
#include "client/huxservice/printer_objects.h"
#include "client/huxservice/queue_hooking.h"
#include "client/huxservice/queue_ports.h"
#include "client/huxservice/tests/hooked_printer_support.h"
#include "client/huxservice/tests/service_test_support.h"
#include "common/config_store.h"
#include "common/printer_helpers.h"
#include "common/product.h"
#include "common/queue_records.h"
#include "common/registry_helpers.h"
#include "common/tests/printer_test_support.h"
#include "support/wait.h"
#include "test_server/server_side.h"

namespace {

using namespace servicetest;
using client::ServicePipeResult;

constexpr char16_t kPrinter[] = u"Front Desk";
// The same id in both widths: the server's messages carry it narrow, registry records and tags use
// it wide. The two must be changed together.
constexpr char kQueue[] = "7A0C4E1B-58D2-4F7E-9B33-1C2D3E4F5A6B";
constexpr char16_t kQueueWide[] = u"7A0C4E1B-58D2-4F7E-9B33-1C2D3E4F5A6B";

// The defaulted comparison lets a test check the whole list of calls, arguments and order
// included, with one EXPECT_EQ.
struct Install {
  std::u16string queueUuid, printerName;
  uint8_t update;
  std::u16string server;
  bool operator==(const Install&) const = default;
};

// The real hooking and migration, with the queue installation recorded and
// answered with a set result.
class RecordedInstallWork : public client::ServiceQueueWork {
 public:
  // The work is built before the service that will own it, so there is no service to pass here.
  // makeService hands it over afterwards.
  RecordedInstallWork() : ServiceQueueWork(nullptr) {}
  // Only this step is replaced, so hookPrinter and migratePrinter run their real code up to the
  // installation and then act on the set answer. The printer name is recorded as it came in and is
  // left unchanged for the caller.
  ServicePipeResult installQueue(const std::u16string& queueUuid, std::u16string& printerName, uint8_t update,
                                 const std::u16string& server) override {
    std::lock_guard lock(mutex_);
    installs_.push_back({queueUuid, printerName, update, server});
    return answer_;
  }
  // Returns a copy made under the lock, so a caller can walk it while further calls are being
  // recorded.
  std::vector<Install> installs() {
    std::lock_guard lock(mutex_);
    return installs_;
  }
  // The answer holds for each later installation until it is set again, which is why the migration
  // table sets it for every row.
  void answerWith(ServicePipeResult answer) { answer_ = answer; }

 private:
  std::mutex mutex_;
  std::vector<Install> installs_;
  ServicePipeResult answer_ = ServicePipeResult::Success;
};

// The tag ties a printer to its queue id. Tests read an empty string as a printer that is not
// hooked.
std::u16string tagOf(const std::u16string& printer) {
  return regGetString(HKEY_LOCAL_MACHINE, kPrintersKey + printer, u"VelmoraUUID");
}

// Any failure to open counts as absent, a refused access as well as a missing key.
bool keyExists(const std::u16string& path) {
  HKEY key = nullptr;
  if (regOpenKey(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// A failed read marks the test as failed and still returns an empty string, so the test goes on to
// its later checks.
std::u16string daclOf(const std::u16string& printer) {
  std::u16string dacl;
  EXPECT_TRUE(getPrinterDaclString(printer, dacl));
  return dacl;
}

// Gives the owner as "DOMAIN\account", for instance "NT AUTHORITY\SYSTEM", so that one comparison
// covers both parts.
std::u16string ownerOf(const std::u16string& printer) {
  std::u16string account, domain;
  EXPECT_TRUE(getPrinterOwner(account, domain, printer, SE_PRINTER));
  return domain + u"\\" + account;
}

DWORD attributesOf(const std::u16string& printer) {
  DWORD attributes = 0;
  EXPECT_TRUE(getPrinterAttributes(printer, attributes));
  return attributes;
}

// Each test gets a running server and one local printer on LPT1:, but no service yet. A test first
// sets the server's answers and any registry settings, then calls makeService.
class QueueHooking : public printertest::SpoolerTest {
 protected:
  void SetUp() override {
    SpoolerTest::SetUp();
    makeJobFolders();
    // The server is a member and so is up before SetUp runs, which is how its port can be written
    // into the settings here.
    setServiceSettings(u"127.0.0.1", server_.port(), peer::listenablePort());
    printertest::PrinterSetup printer;
    printer.name = kPrinter;
    printer.port = u"LPT1:";
    printertest::addPrinter(printer);
  }

  void TearDown() override {
    // The job monitor is stopped while the service still exists, and the global pointer is cleared
    // before the service is destroyed. The spooler's own clean-up comes last, when nothing of the
    // service uses it any more.
    if (service_) service_->stopPrinterJobMonitor(kPrinter);
    client::g_service = nullptr;
    service_.reset();
    SpoolerTest::TearDown();
  }

  void makeService() {
    auto work = std::make_unique<RecordedInstallWork>();
    // The raw pointer is taken before the move, because the service owns the work afterwards. It
    // is valid only until service_ is reset, and makeService sets it anew.
    work_ = work.get();
    service_ = std::make_unique<client::CHUXService>(false, nullptr, nullptr, std::move(work));
    client::g_service = service_.get();
  }

  ServicePipeResult hook(const std::u16string& printer = kPrinter) {
    // The user and domain given here come back in the server's request, where the first test
    // checks them.
    return service_->queueWork().hookPrinter(printer, u"alice", u"OFFICE", service_->shutdownFlag(), 0);
  }

  // Returns copies in the order the server received them, so front() is the oldest request of that
  // command and back() the newest.
  std::vector<peer::Request> requestsOf(uint16_t command) {
    std::vector<peer::Request> found;
    for (auto& request : server_.requests())
      if (request.command == command) found.push_back(request);
    return found;
  }

  // The lock-down access list as the spooler writes it back.
  std::u16string lockedDownDacl() {
    // The list is set on a spare printer and read back, because the text the spooler returns need
    // not equal the text it was given. The spare printer is deleted again, so the name is free for
    // another call.
    printertest::addPrinter(u"Scratch", u"LPT3:");
    EXPECT_TRUE(setPrinterDacl(u"Scratch", lockedDownPrinterDacl(service_->getOsMajorVersion(),
                                                                 service_->getOsMinorVersion())));
    const std::u16string dacl = daclOf(u"Scratch");
    EXPECT_TRUE(deletePrinterByName(u"Scratch"));
    return dacl;
  }

  // Nothing of a hook is left: no queue record, no tag.
  void expectNothingRecorded(const std::u16string& queue, const std::u16string& printer = kPrinter) {
    EXPECT_FALSE(queueExists(queue));
    EXPECT_TRUE(tagOf(printer).empty());
  }

  // Declared before the service, so the server is destroyed after it.
  peer::TestServer server_;
  std::unique_ptr<client::CHUXService> service_;
  RecordedInstallWork* work_ = nullptr;
};

TEST_F(QueueHooking, AHookLocksTheRightsDownAndItsUnhookGivesThemBack) {
  // Lock-down depends on this setting. The test for verdict 3 leaves it out and finds no saved
  // rights.
  setDword(product::kRegistryRoot, u"RemoveLocalPrinterRights", 1);
  server_.on(13, peer::answerQueueStatus(1, kQueue));
  makeService();
  // Owner, access list and attributes are all given values that differ from the locked-down ones,
  // so the unhook shows plainly whether each of them came back.
  ASSERT_TRUE(setPrinterOwner(kPrinter, SE_PRINTER, u"Administrators", u"BUILTIN"));
  ASSERT_TRUE(setPrinterDacl(kPrinter, u"D:(A;;LCSWSDRCWDWO;;;BA)(A;;SWRC;;;WD)"));
  const DWORD attributes = PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_DIRECT | PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS;
  ASSERT_TRUE(setPrinterAttributes(kPrinter, attributes));
  // Read back from the spooler instead of reusing the literal above, so that later comparisons are
  // between two strings in the spooler's own form.
  const std::u16string dacl = daclOf(kPrinter);

  EXPECT_EQ(hook(), ServicePipeResult::Success);
  // The server was asked about the printer as it stands.
  const auto statusRequests = requestsOf(13);
  ASSERT_EQ(statusRequests.size(), 1u);
  // The reader takes the fields one after another, so the checks below must keep the order and the
  // string widths of the message. A field added or left out shifts all that follow.
  peer::FieldReader asked(*statusRequests[0].data());
  EXPECT_EQ(statusRequests[0].version, 2);
  EXPECT_EQ(asked.str(), "");
  EXPECT_EQ(asked.wstr(), service_->getComputerName());
  EXPECT_EQ(asked.wstr(), u"OFFICE");
  EXPECT_EQ(asked.wstr(), u"alice");
  EXPECT_EQ(asked.wstr(), kPrinter);
  EXPECT_EQ(asked.wstr(), u"Office Laser");
  EXPECT_EQ(asked.str(), "");
  EXPECT_EQ(asked.wstr(), u"LPT1:");
  EXPECT_EQ(asked.str(), "");
  EXPECT_EQ(asked.u8(), 0);
  // Recorded as a local printer's queue of the default server.
  EXPECT_EQ(tagOf(kPrinter), kQueueWide);
  EXPECT_TRUE(isLocalPrinterQueue(kQueueWide));
  EXPECT_EQ(getQueuePrinterName(kQueueWide), kPrinter);
  EXPECT_EQ(getQueueModel(kQueueWide), u"Office Laser");
  EXPECT_EQ(getQueueServerUuid(kQueueWide), u"main");
  EXPECT_TRUE(getQueueIp(kQueueWide).empty());
  // Locked down, with the rights it had saved.
  std::u16string savedUser, savedDomain, savedDacl;
  DWORD savedAttributes = 0;
  // ASSERT, because the saved values mean nothing if the restore data could not be read.
  ASSERT_TRUE(readQueueRestoreData(kQueueWide, savedUser, savedDomain, savedDacl, savedAttributes));
  EXPECT_EQ(savedDomain + u"\\" + savedUser, u"BUILTIN\\Administrators");
  EXPECT_EQ(savedDacl, dacl);
  EXPECT_EQ(savedAttributes, attributes);
  EXPECT_EQ(ownerOf(kPrinter), u"NT AUTHORITY\\SYSTEM");
  EXPECT_EQ(daclOf(kPrinter), lockedDownDacl());
  // Direct printing and the keeping of printed jobs are gone, and queued printing is on. The saved
  // attributes above still hold the old set.
  EXPECT_EQ(attributesOf(kPrinter), static_cast<DWORD>(PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_QUEUED));
  EXPECT_TRUE(work_->installs().empty());  // verdict 1 keeps the driver

  // A second hook is answered at once: the printer is a queue's already.
  EXPECT_EQ(hook(), ServicePipeResult::AlreadyHooked);
  // The count is still 1, so the second hook was settled from the local record without asking the
  // server.
  EXPECT_EQ(requestsOf(13).size(), 1u);

  EXPECT_TRUE(service_->queueWork().unhookPrinter(kQueueWide, u"alice", u"OFFICE"));
  EXPECT_EQ(ownerOf(kPrinter), u"BUILTIN\\Administrators");
  EXPECT_EQ(daclOf(kPrinter), dacl);
  EXPECT_EQ(attributesOf(kPrinter), attributes);
  expectNothingRecorded(kQueueWide);
  EXPECT_FALSE(queueRestoreDataExists(kQueueWide));
  EXPECT_TRUE(canOpenPrinter(kPrinter));  // the printer stays
  EXPECT_FALSE(service_->stopPrinterJobMonitor(kPrinter));  // its monitor has ended
  // The server is told last, that the queue was given back.
  ASSERT_TRUE(testsupport::eventually([&] { return requestsOf(22).size() == 1; }));
  const auto accessRequests = requestsOf(22);
  peer::FieldReader told(*accessRequests[0].data());
  EXPECT_EQ(told.u16(), client::kQueueAccessUnhooked);
  EXPECT_EQ(told.str(), kQueue);
  EXPECT_EQ(told.str(), "");
  EXPECT_EQ(told.wstr(), service_->getComputerName());
  EXPECT_EQ(told.wstr(), u"alice");
  EXPECT_EQ(told.wstr(), u"OFFICE");
}

TEST_F(QueueHooking, VerdictsThatAreNotAYesAndQueueIdsThatCannotBeKeysRecordNothing) {
  struct Case {
    const char* what;
    uint16_t verdict;
    std::string queue;
    ServicePipeResult result;
  };
  // The last three rows pair a verdict that would hook the printer with an id that cannot name one
  // key below Queues, so the id alone causes the failure.
  const Case cases[] = {
      {"unauthorised", 4, kQueue, ServicePipeResult::Unauthorised},
      {"unknown to the server", 2, kQueue, ServicePipeResult::Ignore},
      {"a nested key", 1, "A\\B", ServicePipeResult::Failed},
      {"a path", 3, "..", ServicePipeResult::Failed},
      {"no id at all", 1, "", ServicePipeResult::Failed},
  };
  makeService();
  // All rows use the same printer and service. That works only because no row leaves a tag behind:
  // otherwise the next hook would return AlreadyHooked.
  for (const Case& c : cases) {
    server_.on(13, peer::answerQueueStatus(c.verdict, c.queue));
    EXPECT_EQ(hook(), c.result) << c.what;
    expectNothingRecorded(utf8ToWide(c.queue));
  }
  // Used unchecked, the id "A\B" would create a key A with B below it, and an empty id would write
  // its values into the Queues key itself. These two lines look for either trace.
  EXPECT_FALSE(keyExists(std::u16string(product::kRegistryRoot) + u"\\Queues\\A"));
  EXPECT_TRUE(regGetString(HKEY_LOCAL_MACHINE, std::u16string(product::kRegistryRoot) + u"\\Queues", u"model").empty());
  EXPECT_TRUE(work_->installs().empty());
}

TEST_F(QueueHooking, AMissingPrinterIsNotAskedAboutAndAnUnreachableServerChangesNothing) {
  setServiceSettings(u"127.0.0.1", peer::closedPort(), peer::listenablePort());
  makeService();
  // The configured port is closed, yet the answer is NoSuchQueue and not ServerUnreachable: the
  // printer is looked up before the server is contacted.
  EXPECT_EQ(hook(u"No Such Printer"), ServicePipeResult::NoSuchQueue);
  EXPECT_EQ(hook(), ServicePipeResult::ServerUnreachable);
  EXPECT_TRUE(tagOf(kPrinter).empty());
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(QueueHooking, VerdictThreeRecordsTheQueueAndReturnsItsReinstallation) {
  server_.on(13, peer::answerQueueStatus(3, kQueue));
  makeService();
  // AlreadyInstalled differs from the recorder's default answer, so the hook's result can only be
  // the one the installation gave.
  work_->answerWith(ServicePipeResult::AlreadyInstalled);
  EXPECT_EQ(hook(), ServicePipeResult::AlreadyInstalled);
  // The hook passes the printer's own name and an update value of 1. A migration passes an empty
  // name and 0.
  EXPECT_EQ(work_->installs(), (std::vector<Install>{{kQueueWide, kPrinter, 1, u"main"}}));
  // Recorded and monitored whatever the reinstallation gave; no lock-down
  // without the setting.
  EXPECT_EQ(tagOf(kPrinter), kQueueWide);
  EXPECT_FALSE(queueRestoreDataExists(kQueueWide));
  // True means that there was a monitor to stop, which shows that the hook had started one.
  EXPECT_TRUE(service_->stopPrinterJobMonitor(kPrinter));
}

TEST_F(QueueHooking, AQueueIdOfAnotherPrinterOrAPrinterDeletedMeanwhileLeavesNoHalfRecord) {
  printertest::addPrinter(u"Other Desk", u"LPT2:");
  // The server is about to give Front Desk an id that this record already assigns to Other Desk.
  ASSERT_TRUE(writeQueue(kQueueWide, u"Other Desk", u"", 0, u"", u"", 0, u"main", u"", u"Office Laser", true, 0));
  server_.on(13, peer::answerQueueStatus(1, kQueue));
  makeService();
  EXPECT_EQ(hook(), ServicePipeResult::Failed);
  EXPECT_TRUE(tagOf(kPrinter).empty());
  EXPECT_EQ(getQueuePrinterName(kQueueWide), u"Other Desk");  // the other printer's record is untouched
  // Without this the second half would fail on the occupied id again and never show what a deleted
  // printer does.
  ASSERT_TRUE(deleteQueue(kQueueWide));

  // The printer goes while the server considers it.
  server_.on(13, [](peer::Exchange& exchange) {
    EXPECT_TRUE(deletePrinterByName(kPrinter));
    peer::answerQueueStatus(1, kQueue)(exchange);
  });
  EXPECT_EQ(hook(), ServicePipeResult::NoSuchQueue);
  EXPECT_FALSE(queueExists(kQueueWide));
}

TEST_F(QueueHooking, OfTwoHooksOfOnePrinterAtOnceOneRecordsTheQueueAndTheOtherFindsItHooked) {
  makeService();
  std::atomic<int> asked{0};
  // Starts with a result that neither hook should give, so a second hook that never ran is
  // noticed.
  ServicePipeResult second = ServicePipeResult::NotRunning;
  // The second hook starts, and ends, while the server considers the first.
  server_.on(13, [&](peer::Exchange& exchange) {
    // Only the first request starts another hook. That hook sends a request of its own, finds the
    // counter at 1 and gets a plain answer; without the counter each request would start one more
    // hook.
    if (asked++ == 0) second = hook();
    peer::answerQueueStatus(1, kQueue)(exchange);
  });
  // The outer hook started first but is answered last, so it finds the printer tagged by the inner
  // one. The inner result is stored before the outer answer is sent, so it can be read once hook
  // returns.
  EXPECT_EQ(hook(), ServicePipeResult::AlreadyHooked);
  EXPECT_EQ(second, ServicePipeResult::Success);
  EXPECT_EQ(tagOf(kPrinter), kQueueWide);
  EXPECT_EQ(getQueuePrinterName(kQueueWide), kPrinter);
  EXPECT_TRUE(service_->stopPrinterJobMonitor(kPrinter));
  EXPECT_FALSE(service_->stopPrinterJobMonitor(kPrinter));  // one monitor, not two
}

TEST_F(QueueHooking, UnhookWithoutSavedRightsStillDeletesTheQueueAndKeepsTheHeldJobs) {
  // The record is written directly and not by a hook, so there are no saved rights for the unhook
  // to restore.
  ASSERT_TRUE(writeQueue(kQueueWide, kPrinter, u"", 0, u"", u"", 0, u"main", u"", u"Office Laser", true, 0));
  makeService();
  HANDLE printer = nullptr;
  std::u16string name = kPrinter;
  PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
  ASSERT_TRUE(OpenPrinterW(name.data(), &printer, &all));
  const DWORD held = hookedtest::pausedJob(printer), stray = hookedtest::pausedJob(printer);
  // Only this job is entered in the service's job list. The stray job is just as paused in the
  // spooler, and the entry in the list is what makes the unhook keep one and delete the other.
  service_->jobList().push_back(hookedtest::spoolerJobRecord(kPrinter, static_cast<int32_t>(held)));
  const DWORD attributes = attributesOf(kPrinter);

  EXPECT_TRUE(service_->queueWork().unhookPrinter(kQueueWide, u"alice", u"OFFICE"));
  EXPECT_EQ(attributesOf(kPrinter), attributes);  // nothing was restored
  expectNothingRecorded(kQueueWide);
  EXPECT_TRUE(hookedtest::jobListed(printer, held));
  // The spooler prints while it spools: a pass may have begun before the
  // job was paused, and the job it was told to delete goes when that pass
  // ends.
  EXPECT_TRUE(testsupport::eventually([&] { return !hookedtest::jobListed(printer, stray); }));
  ClosePrinter(printer);
  ASSERT_TRUE(testsupport::eventually([&] { return requestsOf(22).size() == 1; }));
}

// Describes the fixture's printer as a client would report it. A connection value of 1 marks a
// printer connection; the default printer name is empty unless a test is about the default.
client::MigratingPrinter migrating(uint8_t connection, const std::u16string& defaultPrinter = u"") {
  client::MigratingPrinter p;
  p.printerName = kPrinter;
  p.userName = u"alice";
  p.userDomain = u"OFFICE";
  p.driverName = u"Office Laser";
  p.portMonitor = u"Local Port";
  p.portName = u"LPT1:";
  p.address = u"printhost";
  p.resolvedAddress = u"0.0.0.0";
  p.portNumber = 515;
  p.defaultPrinterName = defaultPrinter;
  p.connection = connection;
  return p;
}

TEST_F(QueueHooking, MigrationCarriesOutTheServersVerdictAndAcknowledgesWhatItDid) {
  struct Case {
    const char* what;
    uint16_t verdict;
    uint8_t connection;
    ServicePipeResult installAnswer;
    ServicePipeResult result;
    bool printerStays;
    bool installs;
    // Empty means that no acknowledgement is expected. Otherwise it is the code sent to the
    // server: 0 when the verdict was carried out, 1 when the installation failed.
    std::optional<uint16_t> acknowledgement;
  };
  // In the row "replacement failed" the printer is gone although the installation failed: the old
  // printer is removed whatever the installation returns. Connections stay in place under both
  // removing verdicts, and one that is only removed is not acknowledged.
  const Case cases[] = {
      {"replaced", 2, 0, ServicePipeResult::Success, ServicePipeResult::Success, false, true, 0},
      {"already installed", 2, 0, ServicePipeResult::AlreadyInstalled, ServicePipeResult::AlreadyInstalled, false,
       true, 0},
      {"replacement failed", 2, 0, ServicePipeResult::Failed, ServicePipeResult::Failed, false, true, 1},
      {"a connection replaced", 2, 1, ServicePipeResult::Success, ServicePipeResult::Success, true, true, 0},
      {"removed only", 3, 0, ServicePipeResult::Success, ServicePipeResult::Success, false, false, 0},
      {"a connection removed only", 3, 1, ServicePipeResult::Success, ServicePipeResult::Success, true, false, {}},
      {"nothing to do", 1, 0, ServicePipeResult::Success, ServicePipeResult::Ignore, true, false, {}},
      {"unauthorised", 5, 0, ServicePipeResult::Success, ServicePipeResult::Unauthorised, true, false, {}},
      {"disabled", 7, 0, ServicePipeResult::Success, ServicePipeResult::Disabled, true, false, {}},
  };
  makeService();
  // One service and one server run through all rows, so calls and acknowledgements pile up and are
  // compared as running totals. By the end they are 4 and 5.
  size_t installs = 0, acknowledgements = 0;
  for (const Case& c : cases) {
    // Rows that remove the printer would leave the next one nothing to migrate, so it is added
    // again when it is missing.
    if (!canOpenPrinter(kPrinter)) printertest::addPrinter(kPrinter, u"LPT1:");
    server_.on(20, peer::answerRegistration(c.verdict, kQueue, "reg-7"));
    work_->answerWith(c.installAnswer);
    EXPECT_EQ(service_->queueWork().migratePrinter(migrating(c.connection)), c.result) << c.what;
    EXPECT_EQ(canOpenPrinter(kPrinter), c.printerStays) << c.what;
    if (c.installs) ++installs;
    // ASSERT, because the size must be right before back() is used. It also catches an
    // installation in a row that expects none.
    ASSERT_EQ(work_->installs().size(), installs) << c.what;
    if (c.installs) {
      EXPECT_EQ(work_->installs().back(), (Install{kQueueWide, u"", 0, u"main"})) << c.what;
    }
    if (c.acknowledgement) {
      ++acknowledgements;
      // Waits for exactly the running total, since an acknowledgement may arrive after
      // migratePrinter has returned. The newest one then belongs to this row.
      ASSERT_TRUE(testsupport::eventually([&] { return requestsOf(21).size() == acknowledgements; })) << c.what;
      const auto acks = requestsOf(21);
      peer::FieldReader ack(*acks.back().data());
      EXPECT_EQ(ack.str(), "reg-7");
      EXPECT_EQ(ack.u16(), *c.acknowledgement) << c.what;
    }
  }
  EXPECT_EQ(requestsOf(21).size(), acknowledgements);
  EXPECT_TRUE(getMigrationDefaultPrinterUuid().empty());  // the printer was nobody's default
  // The registration described the requesting user and the printer.
  const auto registrations = requestsOf(20);
  peer::FieldReader registration(*registrations.front().data());
  EXPECT_EQ(registration.wstr(), service_->getComputerName());
  EXPECT_EQ(registration.wstr(), u"alice");
  EXPECT_EQ(registration.wstr(), u"OFFICE");
}

TEST_F(QueueHooking, AMigratedDefaultPrinterIsRememberedAndABadQueueIdRemovesNothing) {
  makeService();
  // The verdict calls for a replacement, but the id holds a backslash. It has to be refused before
  // the old printer is removed, or the user would be left with no printer at all.
  server_.on(20, peer::answerRegistration(2, "bad\\id", "reg-1"));
  EXPECT_EQ(service_->queueWork().migratePrinter(migrating(0, kPrinter)), ServicePipeResult::Failed);
  EXPECT_TRUE(canOpenPrinter(kPrinter));
  EXPECT_TRUE(work_->installs().empty());

  server_.on(20, peer::answerRegistration(2, kQueue, "reg-2"));
  // The default printer's name equals the migrated printer's, so the new queue's id is kept as the
  // one that takes over as default.
  EXPECT_EQ(service_->queueWork().migratePrinter(migrating(0, kPrinter)), ServicePipeResult::Success);
  EXPECT_EQ(getMigrationDefaultPrinterUuid(), kQueueWide);

  setServiceSettings(u"127.0.0.1", peer::closedPort(), peer::listenablePort());
  service_.reset();
  makeService();
  // The successful migration above removed the printer, so it has to be added again before the
  // last case.
  printertest::addPrinter(kPrinter, u"LPT1:");
  EXPECT_EQ(service_->queueWork().migratePrinter(migrating(0)), ServicePipeResult::ServerUnreachable);
  EXPECT_TRUE(canOpenPrinter(kPrinter));
}

TEST_F(QueueHooking, TheCleanUpRemovesTheRecordsOfQueuesWhosePrinterIsGone) {
  printertest::addPrinter(u"Still Here", u"LPT2:");
  // Four printers are made only to be deleted below, once their queue records exist.
  for (const char16_t* gone : {u"Gone 1", u"Gone 2", u"Gone 3", u"Gone 4"}) printertest::addPrinter(gone, u"LPT3:");
  const std::u16string queues[] = {u"A-GONE", u"B-HERE", u"C-GONE", u"D-HOOKED-GONE", u"E-NO-PRINTER", u"F-GONE"};
  ASSERT_TRUE(writeQueue(u"A-GONE", u"Gone 1", u"10.0.0.1", 9100, u"", u"", 0, u"main", u"", u"m", false, 0));
  ASSERT_TRUE(writeQueue(u"B-HERE", u"Still Here", u"10.0.0.2", 9100, u"", u"", 0, u"main", u"", u"m", false, 0));
  ASSERT_TRUE(writeQueue(u"C-GONE", u"Gone 2", u"10.0.0.3", 9100, u"", u"", 0, u"main", u"", u"m", false, 0));
  // The true marks the queue of a hooked local printer, which the clean-up leaves alone even
  // though its printer is gone. The other records pass false.
  ASSERT_TRUE(writeQueue(u"D-HOOKED-GONE", u"Gone 3", u"", 0, u"", u"", 0, u"main", u"", u"m", true, 0));
  // This record names no printer at all and is cleaned up like those whose printer was deleted.
  ASSERT_TRUE(writeQueue(u"E-NO-PRINTER", u"", u"10.0.0.5", 9100, u"", u"", 0, u"main", u"", u"m", false, 0));
  ASSERT_TRUE(writeQueue(u"F-GONE", u"Gone 4", u"10.0.0.6", 9100, u"", u"", 0, u"main", u"", u"m", false, 0));
  // Deleted by hand: the records stay behind.
  for (const char16_t* gone : {u"Gone 1", u"Gone 2", u"Gone 3", u"Gone 4"}) ASSERT_TRUE(deletePrinterByName(gone));
  makeService();
  service_->queueWork().listQueueKeys();
  std::set<std::u16string> left;
  for (const auto& queue : queues)
    if (queueExists(queue)) left.insert(queue);
  // Removed records stand between the kept ones and at the end, so a walk over the keys that lost
  // its place after a deletion would leave one of them behind and fail here.
  EXPECT_EQ(left, (std::set<std::u16string>{u"B-HERE", u"D-HOOKED-GONE"}));
}

TEST_F(QueueHooking, ThePrintedWatcherHooksAPrinterOnceItHasPrintedAJob) {
  server_.on(13, peer::answerQueueStatus(1, kQueue));
  makeService();
  // Started before there is any job, so that the watcher can see the job finish. It makes the hook
  // itself; the test never calls hookPrinter.
  ASSERT_TRUE(client::startPrinterPrintedWatcher(*service_, kPrinter));
  HANDLE printer = nullptr;
  std::u16string name = kPrinter;
  ASSERT_TRUE(OpenPrinterW(name.data(), &printer, nullptr));
  const DWORD id = hookedtest::pausedJob(printer);
  EXPECT_TRUE(server_.requests().empty());  // a job that has not printed hooks nothing
  // The job's last page comes out, as the port monitor reports it; told
  // again until the watcher, which may not follow the printer yet, sees it.
  ASSERT_TRUE(testsupport::eventually([&] {
    SetJobW(printer, id, 0, nullptr, JOB_CONTROL_LAST_PAGE_EJECTED);
    return tagOf(kPrinter) == kQueueWide;
  }));
  ClosePrinter(printer);
  const auto statusRequests = requestsOf(13);
  peer::FieldReader asked(*statusRequests.at(0).data());
  // Skips the nine fields before the last one. Fields 0, 6 and 8 are narrow strings and the others
  // wide, as in the first test; reading one in the wrong width would misplace all that follow.
  for (int field = 0; field < 9; ++field) field == 0 || field == 6 || field == 8 ? (void)asked.str() : (void)asked.wstr();
  EXPECT_EQ(asked.u8(), 1);  // the automatic hook
  // The tag alone does not show that the monitor has started, so stopping it is tried until it
  // succeeds. This also ends the monitor before the fixture is taken down.
  ASSERT_TRUE(testsupport::eventually([&] { return service_->stopPrinterJobMonitor(kPrinter); }));
}

}  // namespace
