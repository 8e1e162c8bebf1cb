/*
 * Checks that a message box shown by a program without a window is recorded in a journal and
 * answered with its default button, and that broadcasts are recorded with their text. Records can
 * come from child processes and from earlier tests. The tests therefore look at the newest record
 * or count from a size read beforehand.
 */
#include <errhandlingapi.h>
#include <gtest/gtest.h>
#include <platform/message_box_journal.h>
#include <winerror.h>
#include <winuser.h>

#include <unistd.h>

#include "support/child_process.h"

TEST_CHILD_ROLE(show_box) {
  // The answer becomes the exit code, which is how the parent learns it. The line break, tab and
  // backslash have to come back from the journal unchanged.
  return MessageBoxW(nullptr, u"Line one\nTab\there \\ done", u"Setup", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
}

namespace {

TEST(MessageBox, ProgramWithoutWindowRecordsTheBoxAndAnswersTheDefault) {
  // Another process shows the box; this one reads the machine's journal.
  EXPECT_EQ(testsupport::runChild("show_box"), IDNO);
  // The child has exited by now, so its record is expected to be the last one.
  const auto records = platform::readMessageBoxJournal();
  ASSERT_FALSE(records.empty());
  EXPECT_NE(records.back().processId, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(records.back().caption, u"Setup");
  EXPECT_EQ(records.back().text, u"Line one\nTab\there \\ done");
  EXPECT_EQ(records.back().style, static_cast<uint32_t>(MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2));
  EXPECT_EQ(records.back().result, IDNO);
}

TEST(MessageBox, DefaultButtonOfEachButtonSet) {
  const size_t before = platform::readMessageBoxJournal().size();
  // The default-button bits pick a position within the button set: the second of Cancel, Try Again
  // and Continue is IDTRYAGAIN. A position the set does not have falls back to the first button.
  const std::pair<UINT, int> cases[] = {
      {MB_OK, IDOK},
      {MB_OK | MB_ICONERROR, IDOK},
      {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
      {MB_ABORTRETRYIGNORE, IDABORT},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {MB_YESNO, IDYES},
      {MB_YESNO | MB_DEFBUTTON3, IDYES},  // no third button: the first
      {MB_RETRYCANCEL, IDRETRY},
      {MB_CANCELTRYCONTINUE | MB_DEFBUTTON2, IDTRYAGAIN},
  };
  for (const auto& [style, answer] : cases) EXPECT_EQ(MessageBoxW(nullptr, u"t", u"c", style), answer) << style;
  // Each box of the table adds exactly one record.
  EXPECT_EQ(platform::readMessageBoxJournal().size(), before + std::size(cases));

  // A null caption is recorded as Error, the title Windows gives such a box.
  EXPECT_EQ(MessageBoxW(nullptr, u"t", nullptr, MB_OK), IDOK);
  EXPECT_EQ(platform::readMessageBoxJournal().back().caption, u"Error");

  SetLastError(0);
  // The button sets end at MB_CANCELTRYCONTINUE, which is 6, so 7 names none.
  EXPECT_EQ(MessageBoxW(nullptr, u"t", u"c", 7), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_MSGBOX_STYLE));
}

}  // namespace

#include <platform/broadcast_journal.h>

namespace {

TEST(Broadcast, ReachesNoWindowAndIsRecordedWithItsText) {
  const size_t before = platform::readBroadcastJournal().size();
  const char16_t printer[] = u"Office \u00e9 1";
  // Differs from the expected 0, so the check below shows that the call wrote it.
  DWORD_PTR result = 77;
  EXPECT_NE(SendMessageTimeoutW(HWND_BROADCAST, WM_DEVMODECHANGE, 0, reinterpret_cast<LPARAM>(printer), SMTO_NORMAL,
                                1000, &result),
            0);
  EXPECT_EQ(result, 0u);
  EXPECT_NE(SendMessageTimeoutW(HWND_BROADCAST, WM_WININICHANGE, 0, 0, SMTO_NORMAL, 1000, nullptr), 0);
  const auto records = platform::readBroadcastJournal();
  ASSERT_EQ(records.size(), before + 2);
  // Older records stay in front, so the first one of this test is at index before.
  EXPECT_EQ(records[before].processId, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(records[before].message, static_cast<uint32_t>(WM_DEVMODECHANGE));
  EXPECT_EQ(records[before].text, printer);
  EXPECT_EQ(records[before + 1].message, static_cast<uint32_t>(WM_WININICHANGE));
  EXPECT_EQ(records[before + 1].text, u"");

  SetLastError(0);
  EXPECT_EQ(SendMessageTimeoutW(reinterpret_cast<HWND>(0x1234), WM_DEVMODECHANGE, 0, 0, SMTO_NORMAL, 1000, &result), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  // Still the two records from above: the refused call added none.
  EXPECT_EQ(platform::readBroadcastJournal().size(), before + 2);
}

}  // namespace
