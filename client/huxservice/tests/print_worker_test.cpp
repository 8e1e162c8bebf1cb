// The print worker's tables and texts that loopback printers cannot reach:
// connection failures other than a refusal, and the cut of non-ASCII names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "client/huxservice/chux_service.h"
#include "client/huxservice/print_job_sender.h"
#include "client/huxservice/print_worker.h"
#include "common/product.h"
#include "common/registry_helpers.h"
#include "client/huxservice/tests/service_test_support.h"

namespace {

using namespace client;

TEST(PrintWorker, ConnectionFailuresAndSendResultsMapToTheServersCodes) {
  const std::pair<int, int> states[] = {
      {WSAECONNREFUSED, 1}, {WSAETIMEDOUT, 2},  {WSAEHOSTDOWN, 10}, {WSAEHOSTUNREACH, 11},
      {kPrintAddressUnusable, 12}, {WSAENETUNREACH, 3}, {-1, 3},
  };
  for (const auto& [error, state] : states) EXPECT_EQ(printStateForConnectError(error), state) << error;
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
  EXPECT_EQ(cutUtf8("\xE2\x82\xAC\xE2\x82\xAC", 4), "\xE2\x82\xAC");  // never half a character
  EXPECT_THROW(lprUserText(u"", std::u16string(1, char16_t(0xD800))), std::range_error);
}

TEST(PrintWorker, TheLprJobNumbersRunFromTwoTo999ThenWrapToZero) {
  servicetest::makeJobFolders();
  servicetest::setServiceSettings(u"127.0.0.1", 26101, 26100);
  const std::u16string root = product::kRegistryRoot;
  servicetest::setDword(root, u"StartupRetryIntervalms", 1);
  client::CHUXService service(false, nullptr, nullptr);
  std::vector<int> numbers;
  for (int i = 0; i < 1001; ++i) numbers.push_back(service.nextLprJobNumber());
  EXPECT_EQ(numbers.front(), 2);
  EXPECT_EQ(numbers[997], 999);
  EXPECT_EQ(numbers[998], 0);
  EXPECT_EQ(numbers.back(), 2);
}

}  // namespace
