/*
 * Checks broadcasts sent through SendMessageTimeoutW against the journal that records them across
 * processes. A child role sends one broadcast, the parent sends a second, and the parent then
 * reads both records back in order. The journal may already hold entries, so the tests count from
 * a size read beforehand.
 */
#include <errhandlingapi.h>
#include <gtest/gtest.h>
#include <platform/broadcast_journal.h>
#include <winerror.h>
#include <winuser.h>

#include <unistd.h>

#include "support/child_process.h"

TEST_CHILD_ROLE(broadcast_devmode_change) {
  // Starts non-zero, so the exit code shows that the call wrote 0 here.
  DWORD_PTR answer = 7;
  const LRESULT sent = SendMessageTimeoutW(HWND_BROADCAST, WM_DEVMODECHANGE, 0,
                                           reinterpret_cast<LPARAM>(u"Office\tLaser"), SMTO_NORMAL, 1000, &answer);
  return sent != 0 && answer == 0 ? 0 : 1;
}

namespace {

TEST(Broadcast, AnotherProcessesBroadcastIsInTheJournalWithItsText) {
  const size_t before = platform::readBroadcastJournal().size();
  ASSERT_EQ(testsupport::runChild("broadcast_devmode_change"), 0);
  // Sent after the child has exited, which fixes the order of the two records.
  ASSERT_NE(SendMessageTimeoutW(HWND_BROADCAST, WM_WININICHANGE, 0, 0, SMTO_NORMAL, 1000, nullptr), 0);
  auto records = platform::readBroadcastJournal();
  ASSERT_EQ(records.size(), before + 2);
  // Drops the older entries, so index 0 is the child's record and index 1 this process's own.
  records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(before));
  EXPECT_NE(records[0].processId, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(records[0].message, static_cast<uint32_t>(WM_DEVMODECHANGE));
  EXPECT_TRUE(records[0].hasText);
  EXPECT_EQ(records[0].text, u"Office\tLaser");
  EXPECT_EQ(records[0].flags, static_cast<uint32_t>(SMTO_NORMAL));
  EXPECT_EQ(records[0].timeoutMs, 1000u);
  EXPECT_EQ(records[1].processId, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(records[1].message, static_cast<uint32_t>(WM_WININICHANGE));
  EXPECT_FALSE(records[1].hasText);
}

TEST(Broadcast, AWindowThatDoesNotExistIsRefusedAndNotRecorded) {
  const size_t before = platform::readBroadcastJournal().size();
  DWORD_PTR answer = 0;
  EXPECT_EQ(SendMessageTimeoutW(reinterpret_cast<HWND>(0x1234), WM_DEVMODECHANGE, 0, 0, SMTO_NORMAL, 1000, &answer), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_EQ(platform::readBroadcastJournal().size(), before);
}

}  // namespace
