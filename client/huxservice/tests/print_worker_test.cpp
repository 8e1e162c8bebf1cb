// The print worker's tables and texts that loopback printers cannot reach:
// connection failures other than a refusal, and the cut of non-ASCII names;
// and, on the service object in the test's process, how a release finds its
// job and keeps the follow-print decision from printing it a second time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <platform/text.h>

#include "client/huxservice/chux_service.h"
#include "client/huxservice/job_intake.h"
#include "client/huxservice/print_job_sender.h"
#include "client/huxservice/print_worker.h"
#include "client/huxservice/redundancy.h"
#include "common/product.h"
#include "common/registry_helpers.h"
#include "client/huxservice/tests/service_test_support.h"

namespace {

using namespace client;

TEST(PrintWorker, ConnectionFailuresAndSendResultsMapToTheServersCodes) {
  // The table ends with -1, which is no Winsock error number: an error without a state of its own
  // is reported as 3, the same as an unreachable network.
  const std::pair<int, int> states[] = {
      {WSAECONNREFUSED, 1}, {WSAETIMEDOUT, 2},  {WSAEHOSTDOWN, 10}, {WSAEHOSTUNREACH, 11},
      {kPrintAddressUnusable, 12}, {WSAENETUNREACH, 3}, {-1, 3},
  };
  for (const auto& [error, state] : states) EXPECT_EQ(printStateForConnectError(error), state) << error;
  // Refused data, a failed protocol write and a missing acknowledgement all become 5, while a
  // negative acknowledgement keeps its own code, 14. The made-up result 99 shows the fallback: 6,
  // as for an unreadable file.
  const std::pair<int, int> results[] = {
      {kPrintSent, 4},       {kPrintFileUnreadable, 6}, {kPrintDataRefused, 5},  {kPrintAborted, 13},
      {kPrintProtocolWriteFailed, 5}, {kPrintAckMissing, 5}, {kPrintAckNegative, 14}, {99, 6},
  };
  for (const auto& [result, code] : results) EXPECT_EQ(printResultForSend(result), code) << result;
}

TEST(PrintWorker, TheJobsOwnTextsAreCutWithinTheirLimitAtACharacterBoundary) {
  // 30 ASCII bytes and a two-byte character: 32 bytes do not fit in 31.
  const std::u16string user = std::u16string(30, u'a') + u"Ü";
  EXPECT_EQ(lprUserText(u"", user), std::string(30, 'a'));
  EXPECT_EQ(lprUserText(user, u"anna"), std::string(30, 'a') + "Ü");  // an override goes whole
  EXPECT_EQ(lprJobNameText(u"", std::u16string(120, u'd')), std::string(99, 'd'));
  EXPECT_EQ(lprJobNameText(u"", u"Report"), "Report");
  // Each of the two characters takes three bytes, so a limit of 4 would end one byte into the
  // second; the cut goes back to 3.
  EXPECT_EQ(cutUtf8("\xE2\x82\xAC\xE2\x82\xAC", 4), "\xE2\x82\xAC");  // never half a character
  // A lone high surrogate has no UTF-8 form. The conversion throws instead of replacing it, so a
  // caller has to expect the exception.
  EXPECT_THROW(lprUserText(u"", std::u16string(1, char16_t(0xD800))), std::range_error);
}

// Called before each service object here is built, so that the job folders and settings are in
// place by then.
void prepareServiceSettings() {
  servicetest::makeJobFolders();
  servicetest::setServiceSettings(u"127.0.0.1", 26101, 26100);
  servicetest::setDword(product::kRegistryRoot, u"StartupRetryIntervalms", 1);
}

// Puts a job straight into the service's list, without pipe or server. Jobs are appended, so the
// order of the calls gives their indexes, and the returned pointer is shared with the list.
std::shared_ptr<CPrintJob> listedJob(CHUXService& service, const std::string& serverJobUuid) {
  auto job = std::make_shared<CPrintJob>();
  job->setServerJobUuid(serverJobUuid);
  service.jobList().push_back(job);
  return job;
}

TEST(PrintWorker, TheLprJobNumbersRunFromTwoTo999ThenWrapToZero) {
  prepareServiceSettings();
  client::CHUXService service(false, nullptr, nullptr);
  std::vector<int> numbers;
  // Call i gives i + 2 up to 999 at index 997; then come 0, 1 and, at index 1000, 2 again. The
  // number 1 is thus first given after the wrap.
  for (int i = 0; i < 1001; ++i) numbers.push_back(service.nextLprJobNumber());
  EXPECT_EQ(numbers.front(), 2);
  EXPECT_EQ(numbers[997], 999);
  EXPECT_EQ(numbers[998], 0);
  EXPECT_EQ(numbers.back(), 2);
}

TEST(JobLookup, AnEmptyIdNamesNoJobNotEvenOneStillBeingRegistered) {
  prepareServiceSettings();
  CHUXService service(false, nullptr, nullptr);
  const auto registering = listedJob(service, "");
  const auto held = listedJob(service, "held-1");
  // The registering job's own UUID is empty, so a plain comparison would match it; both lookups
  // have to turn an empty id away.
  EXPECT_EQ(service.findJobByUuid(""), nullptr);
  EXPECT_EQ(findJobByUuid(service, ""), nullptr);
  EXPECT_FALSE(service.ensureJobForUuid(""));
  EXPECT_EQ(service.findJobByUuid("held-1"), held);
  EXPECT_EQ(service.findJobIndex(held), 1);
  EXPECT_EQ(service.jobAt(0), registering);
  EXPECT_EQ(service.jobAt(2), nullptr);
  EXPECT_EQ(service.findJobIndex(std::make_shared<CPrintJob>()), -1);
}

TEST(PrintWorker, AReleaseEndsOnItsOwnJobWhateverUuidTheJobHasByThen) {
  prepareServiceSettings();
  CHUXService service(false, nullptr, nullptr);
  const auto other = listedJob(service, "");
  const auto released = listedJob(service, "R-1");
  released->setPrinting(1);
  other->setPrinting(1);
  // Its registration failed while it printed: the job lost its UUID.
  released->setServerJobUuid("");
  // Both jobs now print and have an empty UUID, and the other one comes first in the list. Only
  // the pointer tells them apart: a search by UUID would clear the wrong job's mark.
  endRelease(service, released);
  EXPECT_EQ(released->printing(), 0);
  EXPECT_EQ(other->printing(), 1);
}

TEST(PrintWorker, TheFollowPrintDecisionLeavesAJobThatARunningReleasePrints) {
  prepareServiceSettings();
  servicetest::setDword(product::kRegistryRoot, u"RedundancyMode", 0);  // print to the queue's own printer
  CHUXService service(false, nullptr, nullptr);
  // The global points to a local object, so it is cleared before the test returns. The checks in
  // between are EXPECTs, which go on after a failure and so cannot skip that.
  g_service = &service;
  const auto job = listedJob(service, "");
  job->setPrinting(1);
  redundancyPrint(service, job);
  EXPECT_EQ(job->handled(), 0);
  EXPECT_EQ(job->printing(), 1);
  EXPECT_EQ(service.findJobIndex(job), 0);
  g_service = nullptr;
}

TEST(InboxDrivers, EveryModelOfTheWindowsNtprintInfIsKnownFromStart) {
  prepareServiceSettings();
  CHUXService service(false, nullptr, nullptr);
  EXPECT_TRUE(platform::equalsNoCase(service.getNtprintInfPath(), u"C:\\Windows\\inf\\ntprint.inf"));
  for (const char16_t* model : {u"Generic Text Only", u"Generic PCL Laser", u"Generic PostScript",
                                u"Office Laser 4000", u"Office Ink 200", u"office ink 200"})
    EXPECT_TRUE(service.isModelInNtprintInf(model)) << platform::toUtf8(model);
  // A known model's name with one more digit: the whole name has to match, not just its beginning,
  // though case is ignored.
  EXPECT_FALSE(service.isModelInNtprintInf(u"Office Ink 2000"));
  EXPECT_FALSE(service.isModelInNtprintInf(u""));
}

}  // namespace
