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

void setDword(const std::u16string& key, const std::u16string& name, DWORD value) {
  HKEY handle = nullptr;
  ASSERT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS, &handle), ERROR_SUCCESS);
  RegCloseKey(handle);
  ASSERT_TRUE(regSetDword(HKEY_LOCAL_MACHINE, key, name, value));
}

void setText(const std::u16string& key, const std::u16string& name, const std::u16string& value) {
  HKEY handle = nullptr;
  ASSERT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS, &handle), ERROR_SUCCESS);
  RegCloseKey(handle);
  ASSERT_TRUE(regSetString(HKEY_LOCAL_MACHINE, key, name, value));
}

TEST(PrintWorker, TheLprJobNumbersRunFromTwoTo999ThenWrapToZero) {
  std::filesystem::create_directories(std::filesystem::path(std::getenv("STANDIN_MACHINE_ROOT")) / "drive_c" / "jobs");
  const std::u16string root = product::kRegistryRoot;
  setDword(root, u"ClientPort", 26100);
  setText(root, u"jobDataDir", u"C:\\jobs");
  setText(root, u"DefaultServer", u"main");
  setText(root + u"\\Servers\\main", u"ip", u"127.0.0.1");
  setDword(root + u"\\Servers\\main", u"port", 26101);
  setText(u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Velmora", u"SpoolPath", u"C:\\spool");
  setDword(root, u"StartupRetryIntervalms", 1);
  client::CHUXService service(false, nullptr, nullptr);
  std::vector<int> numbers;
  for (int i = 0; i < 1001; ++i) numbers.push_back(service.nextLprJobNumber());
  EXPECT_EQ(numbers.front(), 2);
  EXPECT_EQ(numbers[997], 999);
  EXPECT_EQ(numbers[998], 0);
  EXPECT_EQ(numbers.back(), 2);
}

}  // namespace
