// Hooking a local printer and giving it back through the program, against
// the running service, its spooler and the test server: the rights locked
// down and restored, a job held in the spooler and released to the printer
// on loopback, and the server told of each step.
#include <gtest/gtest.h>
#include <platform/eventlog_reader.h>
#include <platform/paths.h>
#include <winspool.h>

#include <iostream>

#include "client/huxservice/printer_objects.h"
#include "client/huxservice/queue_ports.h"
#include "common/config_store.h"
#include "common/opened_printer.h"
#include "common/printer_helpers.h"
#include "common/process_helpers.h"
#include "common/product.h"
#include "common/queue_records.h"
#include "common/registry_helpers.h"
#include "common/string_helpers.h"
#include "common/tests/printer_test_support.h"
#include "road_machine.h"
#include "support/standard_tcp_port.h"
#include "support/wait.h"
#include "test_server/server_side.h"

namespace {

const std::u16string kRoot = product::kRegistryRoot;
constexpr char16_t kPrinter[] = u"P";
constexpr char kQueue[] = "5D4C3B2A-1908-4E7F-A6B5-C4D3E2F1A0B9";
constexpr char16_t kQueueWide[] = u"5D4C3B2A-1908-4E7F-A6B5-C4D3E2F1A0B9";
// The locked state checked below is LOCAL with QUEUED, so DIRECT and KEEPPRINTEDJOBS must vanish
// on the hook and come back on the unhook. Starting from a set that differs this much makes both
// changes visible.
constexpr DWORD kOriginalAttributes =
    PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_DIRECT | PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS;

// Gives back the program's exit code as runAndPoll reports it. The tests rely on 0 for success and
// 1 for a failed command that was told to wait.
DWORD velmora(const std::u16string& arguments) {
  return runAndPoll(u"\"" + platform::windowsPath(VELMORA_PATH) + u"\" " + arguments, 1200, 50);
}

// The defaulted comparison covers the owner, the DACL text and the attributes together, so one
// expectation tells whether everything was given back.
struct Rights {
  std::u16string owner, dacl;
  DWORD attributes = 0;
  bool operator==(const Rights&) const = default;
};

// The owner is joined as domain and account, so "BUILTIN" and "Administrators" become
// "BUILTIN\Administrators". The checks are EXPECTs because a fatal gtest assertion cannot be used
// in a function that returns a value; a failed read marks the test failed and the function still
// returns.
Rights rightsOf(const std::u16string& printer) {
  Rights rights;
  std::u16string account, domain;
  EXPECT_TRUE(getPrinterOwner(account, domain, printer, SE_PRINTER));
  rights.owner = domain + u"\\" + account;
  EXPECT_TRUE(getPrinterDaclString(printer, rights.dacl));
  EXPECT_TRUE(getPrinterAttributes(printer, rights.attributes));
  return rights;
}

// A job that cannot be read counts as status 0, so a caller polling for a status bit simply tries
// again. The buffer is held in a local because the JOB_INFO_2W pointer looks straight into it.
DWORD spoolerJobStatus(HANDLE printer, DWORD id) {
  const auto info = readJobInfo(printer, id);
  return info.empty() ? 0 : reinterpret_cast<const JOB_INFO_2W*>(info.data())->Status;
}

// Whether the service's monitor of the hooked printer has begun.
bool followed(const std::u16string& printer) {
  // The text is searched for as part of a longer string, so one hooked printer's name must not be
  // the beginning of another's. "P" and "Desk Laser" keep to that.
  const std::u16string text = u"Following the jobs of the hooked printer " + printer;
  for (const auto& event : platform::readEventLog(product::kServiceEventSource))
    for (const auto& string : event.strings)
      if (string.find(text) != std::u16string::npos) return true;
  return false;
}

// Each comparison adds 0 or 1. The tests count command 13 to see whether a hook asked the server,
// and command 22 to see that an unhook reached it.
size_t requestsOf(road::RoadMachine& machine, uint16_t command) {
  size_t count = 0;
  for (const auto& request : machine.server().requests()) count += request.command == command;
  return count;
}

// Prepares the printer, the registry and the server's answer while the service is still stopped,
// then starts it. Each test therefore begins with a known printer P whose rights are stored in
// original_.
class VelmoraHook : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(machine_.error().empty()) << machine_.error();
    HKEY key = nullptr;
    ASSERT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, kRoot, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_TRUE(regSetDword(HKEY_LOCAL_MACHINE, kRoot, u"RemoveLocalPrinterRights", 1));
    // "P" prints to the printer on loopback through a Standard TCP/IP port.
    ASSERT_EQ(testsupport::setRawTcpPort(u"IP_P", u"127.0.0.1", machine_.receiver().rawPort()), 0u);
    printertest::addPrinter(kPrinter, u"IP_P");
    ASSERT_TRUE(setPrinterOwner(kPrinter, SE_PRINTER, u"Administrators", u"BUILTIN"));
    ASSERT_TRUE(setPrinterDacl(kPrinter, u"D:(A;;LCSWSDRCWDWO;;;BA)(A;;SWRC;;;WD)(A;;SWRC;;;AU)"));
    ASSERT_TRUE(setPrinterAttributes(kPrinter, kOriginalAttributes));
    // The rights are read back instead of being built from the literals above. Later comparisons
    // use the same helpers, so a different but equal spelling of the DACL cannot fail the test.
    original_ = rightsOf(kPrinter);
    // The answer is in place before the service starts. It hands out kQueue, which is why the
    // tests look for the same UUID, in its wide form, on whichever printer was hooked.
    machine_.server().on(13, peer::answerQueueStatus(1, kQueue));
    ASSERT_TRUE(machine_.startService()) << machine_.error();
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << machine_.diagnostics();
  }

  road::RoadMachine machine_{{.serviceRunning = false}};
  Rights original_;
};

TEST_F(VelmoraHook, AHookedPrinterHoldsItsJobsUntilReleasedAndItsUnhookGivesEverythingBack) {
  EXPECT_EQ(velmora(u"/hook -name P -wait"), 0u);
  EXPECT_EQ(regGetString(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\P", u"VelmoraUUID"),
            kQueueWide);
  EXPECT_TRUE(isLocalPrinterQueue(kQueueWide));
  std::u16string savedUser, savedDomain, savedDacl;
  DWORD savedAttributes = 0;
  ASSERT_TRUE(readQueueRestoreData(kQueueWide, savedUser, savedDomain, savedDacl, savedAttributes));
  // The restore data must equal what was read before the hook, field by field, because the unhook
  // has to rebuild the printer after the hook has overwritten its live settings.
  EXPECT_EQ((Rights{savedDomain + u"\\" + savedUser, savedDacl, savedAttributes}), original_);
  const Rights locked = rightsOf(kPrinter);
  EXPECT_EQ(locked.owner, u"NT AUTHORITY\\SYSTEM");
  EXPECT_NE(locked.dacl, original_.dacl);
  EXPECT_EQ(locked.attributes, static_cast<DWORD>(PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_QUEUED));

  // A job printed to it once its monitor follows it is paused before its
  // bytes come, and held.
  ASSERT_TRUE(testsupport::eventually([] { return followed(kPrinter); }));
  // OpenPrinterW and DOC_INFO_1W take pointers to writable text, so the names are kept in local
  // strings that outlive the calls.
  std::u16string name = kPrinter, documentName = u"Held.txt";
  HANDLE printer = nullptr;
  ASSERT_TRUE(OpenPrinterW(name.data(), &printer, nullptr));
  DOC_INFO_1W doc{documentName.data(), nullptr, nullptr};
  const DWORD id = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc));
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(testsupport::eventually([&] { return (spoolerJobStatus(printer, id) & JOB_STATUS_PAUSED) != 0; }));
  std::string data = "a held page\f";
  DWORD written = 0;
  ASSERT_TRUE(WritePrinter(printer, data.data(), static_cast<DWORD>(data.size()), &written));
  ASSERT_TRUE(EndDocPrinter(printer));
  const auto held = machine_.waitForHeld(1);
  ASSERT_TRUE(held);
  // Checked before the release: it shows that the bytes are still in the spooler, so the job
  // received further down can only have come from the release.
  EXPECT_TRUE(machine_.receiver().jobs().empty());
  peer::Release release;
  // The release names the job by the UUID the server knows, not by the spooler's id, and points it
  // at the raw port of the loopback receiver.
  release.jobId = held->serverJobUuid;
  release.printerAddress = "127.0.0.1";
  release.printerPort = machine_.receiver().rawPort();
  ASSERT_EQ(peer::releaseJob(machine_.clientPort(), release), std::optional<uint16_t>(7));
  ASSERT_TRUE(machine_.receiver().waitForJobs(1, std::chrono::seconds(60)));
  EXPECT_EQ(machine_.receiver().jobs()[0].data, data);
  ClosePrinter(printer);

  // Hooked already: answered without the server.
  EXPECT_EQ(velmora(u"/hook -name P -wait"), 1u);
  EXPECT_EQ(requestsOf(machine_, 13), 1u);

  EXPECT_EQ(velmora(u"/unhook -name P -wait"), 0u);
  EXPECT_EQ(rightsOf(kPrinter), original_);
  EXPECT_FALSE(queueExists(kQueueWide));
  EXPECT_TRUE(getQueueUuidForPrinter(kPrinter).empty());
  EXPECT_TRUE(canOpenPrinter(kPrinter));
  // The count is polled because the server may hear of the unhook only after the program has
  // exited.
  EXPECT_TRUE(testsupport::eventually([&] { return requestsOf(machine_, 22) == 1; }));
}

TEST_F(VelmoraHook, TheAutomaticHookWaitsUntilALocalPrinterHasPrinted) {
  printertest::addPrinter(u"Desk Laser", u"LPT1:");
  std::u16string name = u"Desk Laser";
  HANDLE printer = nullptr;
  ASSERT_TRUE(OpenPrinterW(name.data(), &printer, nullptr));
  EXPECT_EQ(velmora(u"/hook -auto -wait"), 0u);
  EXPECT_EQ(requestsOf(machine_, 13), 0u);  // nothing is hooked yet

  DOC_INFO_1W doc{name.data(), nullptr, nullptr};
  const DWORD id = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc));
  ASSERT_NE(id, 0u);
  // Pausing keeps the job in the queue after EndDocPrinter, so its id stays usable for the
  // repeated SetJobW calls below.
  ASSERT_TRUE(SetJobW(printer, id, 0, nullptr, JOB_CONTROL_PAUSE));
  ASSERT_TRUE(EndDocPrinter(printer));
  // Its last page comes out (told again until the watcher follows it); the
  // hook ends with the start of the printer's monitor.
  ASSERT_TRUE(testsupport::eventually([&] {
    SetJobW(printer, id, 0, nullptr, JOB_CONTROL_LAST_PAGE_EJECTED);
    return followed(u"Desk Laser");
  }));
  ClosePrinter(printer);
  EXPECT_EQ(getQueueUuidForPrinter(u"Desk Laser"), kQueueWide);
  EXPECT_TRUE(isLocalPrinterQueue(kQueueWide));
  // The printer on a Standard TCP/IP port has no watcher: it stays as it was.
  EXPECT_TRUE(getQueueUuidForPrinter(kPrinter).empty());
}

}  // namespace
