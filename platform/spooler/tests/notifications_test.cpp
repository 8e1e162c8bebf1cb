// Change notifications of a printer's jobs, for a job printed by another
// process and despooled by the spooler process.
#include <errhandlingapi.h>
#include <gtest/gtest.h>
#include <handleapi.h>
#include <synchapi.h>
#include <unistd.h>
#include <winerror.h>
#include <winspool.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "spooler_fixture.h"

namespace {

using namespace spoolertest;

constexpr DWORD kWaitCap = 20000;  // a fault fails the test instead of hanging it

// The job statuses one fetch reports, in order.
std::vector<std::pair<DWORD, DWORD>> fetch(HANDLE change, bool refresh = false) {
  // These options name no fields of their own. The refresh flag asks for the current values of the
  // fields chosen when the notification was opened.
  PRINTER_NOTIFY_OPTIONS options{2, PRINTER_NOTIFY_OPTIONS_REFRESH, 0, nullptr};
  DWORD flags = 0;
  PRINTER_NOTIFY_INFO* info = nullptr;
  std::vector<std::pair<DWORD, DWORD>> items;
  EXPECT_TRUE(FindNextPrinterChangeNotification(change, &flags, refresh ? &options : nullptr,
                                                reinterpret_cast<LPVOID*>(&info)));
  if (!info) return items;
  EXPECT_EQ(info->Version, 2u);
  for (DWORD i = 0; i < info->Count; ++i) {
    EXPECT_EQ(info->aData[i].Type, JOB_NOTIFY_TYPE);
    EXPECT_EQ(info->aData[i].Field, JOB_NOTIFY_FIELD_STATUS);
    // The pair is the job's id and its status bits, copied out before the info block is freed
    // below.
    items.emplace_back(info->aData[i].Id, info->aData[i].NotifyData.adwData[0]);
  }
  EXPECT_TRUE(FreePrinterNotifyInfo(info));
  return items;
}

using Notifications = SpoolerWithMonitors;

TEST_F(Notifications, ReportAJobsStatusChangesAndWaitTogetherWithAnEvent) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process of another user";
  HANDLE printer = addPrinter(u"Printer", u"TEST1:");
  WORD fields[] = {JOB_NOTIFY_FIELD_STATUS};
  PRINTER_NOTIFY_OPTIONS_TYPE type{JOB_NOTIFY_TYPE, 0, 0, 0, 1, fields};
  // Together with the zero change filter in the next call, this leaves the job status field as the
  // one thing that signals the handle.
  PRINTER_NOTIFY_OPTIONS options{2, 0, 1, &type};
  HANDLE change = FindFirstPrinterChangeNotification(printer, 0, 0, &options);
  ASSERT_NE(change, INVALID_HANDLE_VALUE) << GetLastError();
  // A manual-reset event, so it stays signalled once set. It stands first in the array, which
  // makes WAIT_OBJECT_0 mean stop and WAIT_OBJECT_0 + 1 mean a change.
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const HANDLE both[] = {stop, change};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  // Holds the job in the monitor's WritePort, so that its status rests at printing while the
  // checks below run.
  std::ofstream(monitorFile("hold-write"));
  const DWORD id = submitFromChild("setuid", "daemon", u"Printer", 3000);
  ASSERT_NE(id, 0u);
  std::vector<DWORD> seen;
  // Collects statuses until the latest one has every wanted bit: for PRINTED | DELETED, a status
  // with just one of the two keeps the loop going. A timeout, or the stop event, ends it with
  // false.
  auto waitForStatus = [&](DWORD wanted) {
    while (seen.empty() || (seen.back() & wanted) != wanted) {
      if (WaitForMultipleObjects(2, both, FALSE, kWaitCap) != WAIT_OBJECT_0 + 1) return false;
      for (const auto& [job, status] : fetch(change)) {
        EXPECT_EQ(job, id);
        seen.push_back(status);
      }
    }
    return true;
  };
  ASSERT_TRUE(waitForStatus(JOB_STATUS_PRINTING));
  // Fetched: nothing is pending until the next change.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // A refresh reports the present status even though no change is pending.
  EXPECT_EQ(fetch(change, true), (std::vector<std::pair<DWORD, DWORD>>{{id, JOB_STATUS_PRINTING}}));
  std::filesystem::remove(monitorFile("hold-write"));
  ASSERT_TRUE(waitForStatus(JOB_STATUS_PRINTED | JOB_STATUS_DELETED));
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_NE(seen[i], seen[i - 1]);  // each change once

  ASSERT_TRUE(SetEvent(stop));
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);
  CloseHandle(stop);
  EXPECT_TRUE(FindClosePrinterChangeNotification(change));
  // The first close ended the handle, so a second one must fail, and so must its use as a printer
  // handle below.
  SetLastError(0);
  EXPECT_FALSE(FindClosePrinterChangeNotification(change));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(FindFirstPrinterChangeNotification(change, 0, 0, &options), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  ClosePrinter(printer);
}

TEST_F(Notifications, AChangeFilterSignalsTheChangesItNames) {
  HANDLE printer = addPrinter(u"Printer", u"TEST2:");
  HANDLE change =
      FindFirstPrinterChangeNotification(printer, PRINTER_CHANGE_ADD_JOB | PRINTER_CHANGE_DELETE_JOB, 0, nullptr);
  ASSERT_NE(change, INVALID_HANDLE_VALUE);
  const DWORD id = printDocument(printer, u"filtered", pattern(10));
  ASSERT_EQ(WaitForSingleObject(change, kWaitCap), WAIT_OBJECT_0);
  // The wait above may have been woken by the added job alone. Waiting until the job has also gone
  // makes sure that both changes have happened before the one fetch that must report them
  // together.
  ASSERT_TRUE(testsupport::eventually([&] { return printed(id) && !hasJob(printer, id); }));
  DWORD flags = 0;
  // Starts as a non-null value, so the null expected below must have been written by the call.
  LPVOID info = reinterpret_cast<LPVOID>(1);
  ASSERT_TRUE(FindNextPrinterChangeNotification(change, &flags, nullptr, &info));
  EXPECT_EQ(flags, static_cast<DWORD>(PRINTER_CHANGE_ADD_JOB | PRINTER_CHANGE_DELETE_JOB));
  EXPECT_EQ(info, nullptr);  // no fields were asked for
  EXPECT_TRUE(FindClosePrinterChangeNotification(change));
  ClosePrinter(printer);
}

}  // namespace
