// Share modes between handles of one process and of two processes.
#include <gtest/gtest.h>
#include <platform/text.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "file_test_support.h"
#include "support/child_process.h"
#include "support/wait.h"

namespace {

using filetest::open;
using filetest::writeFile;

// The child process opens this same path, so the tests and the child must see the same C: drive.
const std::u16string kShared = u"C:\\shared.txt";

struct Access {
  const char* name;
  DWORD access;
};
struct Share {
  const char* name;
  DWORD share;
};

// Windows' rule: two opens coexist when each one's access is shared by the
// other one's share mode.
bool compatible(DWORD access1, DWORD share1, DWORD access2, DWORD share2) {
  // The generic rights are tested as the bits passed to the open, without being mapped to specific
  // file rights first.
  auto reads = [](DWORD a) { return (a & GENERIC_READ) != 0; };
  auto writes = [](DWORD a) { return (a & GENERIC_WRITE) != 0; };
  auto deletes = [](DWORD a) { return (a & DELETE) != 0; };
  // Each kind of access asked for needs its own share bit, and a kind not asked for needs none.
  // Access 0 therefore passes against every share mode.
  auto allows = [&](DWORD access, DWORD share) {
    return (!reads(access) || (share & FILE_SHARE_READ)) && (!writes(access) || (share & FILE_SHARE_WRITE)) &&
           (!deletes(access) || (share & FILE_SHARE_DELETE));
  };
  // Both directions count. If the first open reads and shares reading, a second one that writes is
  // refused even when it shares everything, because the first does not share writing.
  return allows(access2, share1) && allows(access1, share2);
}

// The names serve only the failure messages. DELETE has a share bit of its own, and access 0 is
// the open that never conflicts.
const Access kAccesses[] = {{"read", GENERIC_READ},
                            {"write", GENERIC_WRITE},
                            {"read+write", GENERIC_READ | GENERIC_WRITE},
                            {"delete", DELETE},
                            {"none", 0}};
const Share kShares[] = {{"none", 0},
                         {"read", FILE_SHARE_READ},
                         {"write", FILE_SHARE_WRITE},
                         {"delete", FILE_SHARE_DELETE},
                         {"read+write", FILE_SHARE_READ | FILE_SHARE_WRITE},
                         {"all", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE}};

// Five kinds of access and six share modes make 30 different opens, so 900 pairs are compared with
// the rule above.
TEST(Sharing, EveryPairOfOpensFollowsTheShareRule) {
  ASSERT_TRUE(writeFile(kShared, "x"));
  for (const auto& a1 : kAccesses)
    for (const auto& s1 : kShares) {
      // Stays open through all the second opens. With no other handle open at this point it must
      // succeed in any mode.
      HANDLE first = open(kShared, a1.access, s1.share, OPEN_EXISTING);
      ASSERT_NE(first, INVALID_HANDLE_VALUE);
      for (const auto& a2 : kAccesses)
        for (const auto& s2 : kShares) {
          SetLastError(0);
          HANDLE second = open(kShared, a2.access, s2.share, OPEN_EXISTING);
          const bool expected = compatible(a1.access, s1.share, a2.access, s2.share);
          EXPECT_EQ(second != INVALID_HANDLE_VALUE, expected)
              << "first " << a1.name << "/" << s1.name << ", second " << a2.name << "/" << s2.name;
          // Closed at once, so that the next second open meets only the first handle.
          if (second != INVALID_HANDLE_VALUE)
            CloseHandle(second);
          else
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        }
      CloseHandle(first);
    }
}

TEST(Sharing, DeleteAndMoveNeedDeleteSharing) {
  ASSERT_TRUE(writeFile(kShared, "x"));
  // Shares reading and writing but not deletion, which is the one thing that deleting and moving
  // need.
  HANDLE h = open(kShared, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  EXPECT_FAILS_WITH(DeleteFileW(kShared.c_str()), ERROR_SHARING_VIOLATION);
  EXPECT_FAILS_WITH(MoveFileW(kShared.c_str(), u"C:\\moved.txt"), ERROR_SHARING_VIOLATION);
  // The source is another spelling of the target, so this copies the file onto itself while it is
  // held open.
  EXPECT_FAILS_WITH(CopyFileW(u"C:\\Windows\\..\\shared.txt", kShared.c_str(), FALSE), ERROR_SHARING_VIOLATION);
  CloseHandle(h);

  // With deletion shared, the file can be moved and even deleted while the handle is still open.
  h = open(kShared, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING);
  EXPECT_TRUE(MoveFileW(kShared.c_str(), u"C:\\moved.txt"));
  EXPECT_TRUE(DeleteFileW(u"C:\\moved.txt"));
  CloseHandle(h);
}

// Holds the file open with the share mode given, says so through a marker
// file, and keeps it open until the marker is removed.
TEST_CHILD_ROLE(holdOpen) {
  // The share mode comes from the parent as decimal text.
  const DWORD share = static_cast<DWORD>(std::stoul(args.at(0)));
  HANDLE h = open(kShared, GENERIC_READ | GENERIC_WRITE, share, OPEN_EXISTING);
  // The exit codes tell a failed open from a failed marker. The marker is written only after the
  // open, so whoever sees it knows that the file is held.
  if (h == INVALID_HANDLE_VALUE) return 2;
  if (!writeFile(u"C:\\holding", "1")) return 3;
  while (GetFileAttributesW(u"C:\\holding") != INVALID_FILE_ATTRIBUTES) Sleep(2);
  CloseHandle(h);
  return 0;
}

TEST(Sharing, AnotherProcessesHandleIsHonouredAndDiesWithIt) {
  ASSERT_TRUE(writeFile(kShared, "x"));
  // A marker left from before would end the wait below before the child holds the file.
  DeleteFileW(u"C:\\holding");
  testsupport::ChildProcess holder("holdOpen", {std::to_string(FILE_SHARE_READ)});
  ASSERT_TRUE(testsupport::eventually([] { return GetFileAttributesW(u"C:\\holding") != INVALID_FILE_ATTRIBUTES; }));

  // Both sides must agree: the holder shares reading, and this open shares the reading and writing
  // that the holder has.
  HANDLE reader = open(kShared, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);  // the holder shares reading and writes itself
  CloseHandle(reader);
  // The share mode suits the holder, so the refusal comes from the requested write access, which
  // the holder does not share.
  EXPECT_EQ(open(kShared, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FAILS_WITH(DeleteFileW(kShared.c_str()), ERROR_SHARING_VIOLATION);

  holder.kill();  // a crashed holder leaves no record behind
  // The process must be gone before the next open, or its handle could still count.
  holder.wait();
  // Writing while sharing nothing would conflict with any trace of the holder's read and write
  // access.
  HANDLE writer = open(kShared, GENERIC_WRITE, 0, OPEN_EXISTING);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE);
  CloseHandle(writer);
  EXPECT_TRUE(DeleteFileW(kShared.c_str()));
}

}  // namespace
