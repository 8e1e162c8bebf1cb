// Printing through the monitors the platform ships, loaded in the spooler
// process: a TCP/IP port to a printer on loopback (raw and LPR), and the
// FILE: port of the local monitor.
#include <errhandlingapi.h>
#include <gtest/gtest.h>
#include <platform/paths.h>
#include <platform/text.h>
#include <printer_receiver.h>
#include <unistd.h>
#include <winerror.h>
#include <winspool.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>

#include "commands.h"
#include "spooler_fixture.h"

namespace {

using namespace spoolertest;
using namespace std::chrono_literals;

// A Standard TCP/IP port to the receiver on loopback, as prnadmin adds one.
DWORD addTcpPort(const std::u16string& name, uint16_t portNumber, const std::u16string& queue = u"") {
  // The tool's messages go into a stream that is dropped; callers check only the returned error
  // code. An empty queue is what the raw port passes, while the LPR port names one.
  std::ostringstream out;
  return prnadmin::addTcpPort({name, u"127.0.0.1", platform::toUtf16(std::to_string(portNumber)), queue}, out);
}

using Printing = SpoolerWithMonitors;

// The first job must arrive before the second is submitted. That fixes the order of the receiver's
// list, so jobs[0] is the raw job and jobs[1] the LPR one.
TEST_F(Printing, AJobOnATcpIpPortArrivesByteForByteRawAndByLpr) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process of another user";
  peers::PrinterReceiver receiver;
  ASSERT_EQ(addTcpPort(u"IP_raw", receiver.rawPort()), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_EQ(addTcpPort(u"IP_lpr", receiver.lprPort(), u"lpq"), static_cast<DWORD>(ERROR_SUCCESS));
  ClosePrinter(addPrinter(u"Raw", u"IP_raw"));
  ClosePrinter(addPrinter(u"Lpr", u"IP_lpr"));
  constexpr size_t kSize = 1 << 20;
  ASSERT_NE(submitFromChild("setuid", "daemon", u"Raw", kSize), 0u);
  ASSERT_TRUE(receiver.waitForJobs(1, 20s));
  ASSERT_NE(submitFromChild("act-as", "nobody", u"Lpr", kSize), 0u);
  ASSERT_TRUE(receiver.waitForJobs(2, 20s));

  const auto jobs = receiver.jobs();
  const auto raw = jobs[0], lpr = jobs[1];
  EXPECT_EQ(raw.kind, peers::ReceivedJob::Kind::kRaw);
  // The comparison is wrapped in EXPECT_TRUE so that a failure prints the received size and not a
  // megabyte of bytes.
  EXPECT_TRUE(raw.data == pattern(kSize)) << raw.data.size();
  EXPECT_EQ(lpr.kind, peers::ReceivedJob::Kind::kLpr);
  EXPECT_TRUE(lpr.complete);
  // The streamed front() is evaluated only when the check fails, which is when the list has an
  // entry.
  EXPECT_TRUE(lpr.protocolErrors.empty()) << lpr.protocolErrors.front();
  EXPECT_EQ(lpr.queue, "lpq");
  EXPECT_TRUE(lpr.data == pattern(kSize)) << lpr.data.size();
  // In an LPR control file the first letter of a line gives its meaning, and P carries the user's
  // name.
  auto user = std::find_if(lpr.controlLines.begin(), lpr.controlLines.end(), [](auto& l) { return l.first == 'P'; });
  ASSERT_NE(user, lpr.controlLines.end());
  EXPECT_EQ(user->second, "nobody");  // the monitor printed as the submitter

  HANDLE printer = openPrinter(u"Raw");
  // The receiver can have all the bytes before the spooler drops the job, so the queue is polled
  // until it is empty.
  EXPECT_TRUE(testsupport::eventually([&] { return jobsOf(printer).empty(); }));
  ClosePrinter(printer);
}

TEST_F(Printing, AJobOnTheFilePortLandsInItsFile) {
  ClosePrinter(addPrinter(u"To File", u"FILE:"));
  HANDLE printer = openPrinter(u"To File");
  ASSERT_NE(printer, nullptr);
  // The output file is named in the document info, and that is where the bytes are looked for
  // below.
  std::u16string document = u"saved", output = u"C:\\Windows\\Temp\\saved.prn";
  DOC_INFO_1W doc{document.data(), output.data(), nullptr};
  const DWORD id = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc));
  ASSERT_NE(id, 0u);
  // Seed 5 makes the data start with byte 5 where the default would start with 0.
  std::string data = pattern(200000, 5);
  DWORD written = 0;
  ASSERT_TRUE(WritePrinter(printer, data.data(), static_cast<DWORD>(data.size()), &written));
  ASSERT_TRUE(EndDocPrinter(printer));
  // EndDocPrinter only ends the submission. The file is read once the job has left the queue,
  // since before that it could be incomplete.
  ASSERT_TRUE(testsupport::eventually([&] { return !hasJob(printer, id); }));
  EXPECT_TRUE(readFile(*platform::hostPath(output)) == data);
  ClosePrinter(printer);
}

}  // namespace
