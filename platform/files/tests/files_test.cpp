/*
 * Checks the Win32 file calls on a Linux host by comparing return values, last errors and file
 * contents with the Windows rules. The Files tests each work in a folder of their own on the C:
 * drive, prepare files through the helpers of the support header, and then look at them through a
 * second call, so that a result is confirmed by what is really stored. Where Windows has no
 * matching view, as for mode bits and symbolic links, a test turns the path into a host path and
 * asks Linux directly. The last test puts a stream of its own behind a handle to show that the
 * generic calls are not tied to files.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <platform/identity.h>
#include <platform/paths.h>
#include <platform/stream.h>
#include <platform/text.h>
#include <sddl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "file_test_support.h"
#include "support/temp_machine_root.h"

namespace {

using filetest::open;
using filetest::readFile;
using filetest::writeFile;

// The folder carries the name of the running test, so tests can all use short names such as "a"
// and "b" without meeting each other's files. Nothing here removes it, and SetUp insists on
// creating it, so a run needs a drive where the folder does not exist yet.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = testName();
    // Test names are C++ identifiers in plain ASCII, so widening them character by character gives
    // valid UTF-16.
    folder_ = u"C:\\files-" + std::u16string(name.begin(), name.end());
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
  }
  static std::string testName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }
  std::u16string at(const std::u16string& name) const { return folder_ + u"\\" + name; }
  std::u16string folder_;
};

// Each disposition is tried with the file missing and with it present. The last error matters on
// success too: CREATE_ALWAYS and OPEN_ALWAYS return a valid handle and still report
// ERROR_ALREADY_EXISTS when the file was there.
TEST_F(Files, CreationDispositionsAndTheirErrors) {
  const auto path = at(u"a.txt");
  struct Case {
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD error;
  } cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS},        {CREATE_NEW, true, false, ERROR_FILE_EXISTS},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS},     {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS},       {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND}, {OPEN_EXISTING, true, true, ERROR_SUCCESS},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND}, {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS},
  };
  for (const auto& c : cases) {
    // Each case starts from a missing file, whatever the one before left. The result is ignored
    // because there may be nothing to delete.
    DeleteFileW(path.c_str());
    if (c.exists) {
      ASSERT_TRUE(writeFile(path, "old"));
    }
    // An arbitrary value that no case expects. It shows that a successful open resets the last
    // error to ERROR_SUCCESS instead of leaving it alone.
    SetLastError(12345);
    HANDLE h = open(path, GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << c.disposition << " exists " << c.exists;
    EXPECT_EQ(GetLastError(), c.error) << c.disposition << " exists " << c.exists;
    // The handle shares nothing, so readFile below could not open the file while it is still open.
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    // An existing file loses its "old" content only under these two dispositions. OPEN_ALWAYS and
    // OPEN_EXISTING keep it, and so does the refused CREATE_NEW.
    const bool truncates = c.disposition == CREATE_ALWAYS || c.disposition == TRUNCATE_EXISTING;
    if (c.exists) {
      EXPECT_EQ(readFile(path), truncates ? "" : "old") << c.disposition;
    }
  }
  // A missing parent folder is told apart from a missing file: ERROR_PATH_NOT_FOUND here,
  // ERROR_FILE_NOT_FOUND in the table.
  EXPECT_EQ(open(at(u"missing\\a.txt"), GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // A folder opens only with FILE_FLAG_BACKUP_SEMANTICS, which the helper does not pass.
  EXPECT_EQ(open(folder_, GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Truncating needs GENERIC_WRITE. The file still exists from the last case, so the error comes
  // from the arguments and not from the path.
  EXPECT_EQ(open(path, GENERIC_READ, 0, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(Files, ReadWriteSeekSizeAndAccessChecks) {
  const auto path = at(u"data.bin");
  HANDLE h = open(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
  EXPECT_EQ(n, 11u);
  EXPECT_TRUE(FlushFileBuffers(h));
  LARGE_INTEGER size{}, position{}, distance{};
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 11);
  // Five bytes back from the end of 11 is position 6, where "world" starts. The read then asks for
  // 16 bytes and gets the 5 that are left.
  distance.QuadPart = -5;
  ASSERT_TRUE(SetFilePointerEx(h, distance, &position, FILE_END));
  EXPECT_EQ(position.QuadPart, 6);
  char buffer[16] = {};
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(std::string(buffer, n), "world");
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &n, nullptr));  // end of file: success, no bytes
  EXPECT_EQ(n, 0u);
  // A target before the start of the file is refused, here 0 - 1.
  distance.QuadPart = -1;
  EXPECT_FAILS_WITH(SetFilePointerEx(h, distance, nullptr, FILE_BEGIN), ERROR_NEGATIVE_SEEK);
  CloseHandle(h);

  // The rights asked for at open bind the handle: without GENERIC_WRITE both writing and flushing
  // are denied, though the file itself is writable.
  HANDLE reader = open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_FAILS_WITH(WriteFile(reader, "x", 1, &n, nullptr), ERROR_ACCESS_DENIED);
  EXPECT_FAILS_WITH(FlushFileBuffers(reader), ERROR_ACCESS_DENIED);
  CloseHandle(reader);
  // The closed handle's value is used on purpose, to show that it no longer leads to the file.
  EXPECT_FAILS_WITH(ReadFile(reader, buffer, 1, &n, nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(Files, ReadOnlyAttributeRefusesWritingAndDeletingUntilCleared) {
  const auto path = at(u"ro.txt");
  ASSERT_TRUE(writeFile(path, "keep"));
  // NORMAL is reported when no other attribute is set, so a newly written file does not show
  // ARCHIVE here.
  EXPECT_EQ(GetFileAttributesW(path.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesW(path.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  // The attribute blocks deletion as well as writing, so a caller has to clear it first, as done
  // further down.
  EXPECT_FAILS_WITH(DeleteFileW(path.c_str()), ERROR_ACCESS_DENIED);
  EXPECT_EQ(open(path, GENERIC_WRITE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(readFile(path), "keep");  // reading is still allowed
  ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFileW(path.c_str()));
  // INVALID_FILE_ATTRIBUTES is the failure value, so this doubles as the test that the file is
  // gone.
  EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetFileAttributesW(folder_.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
}

// The cases run in order on one file, which also shows that setting attributes replaces the
// earlier ones instead of adding to them: the fourth case no longer has the ARCHIVE bit of the
// third. TEMPORARY is accepted but not read back.
TEST_F(Files, HiddenSystemAndArchiveAreKeptWithTheFile) {
  const auto path = at(u"h.txt");
  ASSERT_TRUE(writeFile(path, "x"));
  const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
  struct Case {
    DWORD set;
    DWORD read;
  } cases[] = {{FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN},
               {kept | FILE_ATTRIBUTE_TEMPORARY, kept},
               {FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE},
               {FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN},
               {FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_NORMAL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    // This has to work on a read-only file too, or the fourth and fifth cases could not follow the
    // third.
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), c.set));
    EXPECT_EQ(GetFileAttributesW(path.c_str()), c.read);
    // The three ways to ask for attributes must agree, so each case is read by path, by attribute
    // data and by a find.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.dwFileAttributes, c.read);
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW(path.c_str(), &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(found.dwFileAttributes, c.read);
    FindClose(find);
  }
}

// The steps build on each other: the folder is made, refused for removal while it holds a file,
// emptied and then removed, and each wrong call in between has an error of its own.
TEST_F(Files, FoldersAndTheirErrors) {
  const auto sub = at(u"sub");
  EXPECT_TRUE(CreateDirectoryW(sub.c_str(), nullptr));
  EXPECT_FAILS_WITH(CreateDirectoryW(sub.c_str(), nullptr), ERROR_ALREADY_EXISTS);
  EXPECT_FAILS_WITH(CreateDirectoryW(at(u"no\\such").c_str(), nullptr), ERROR_PATH_NOT_FOUND);
  ASSERT_TRUE(writeFile(sub + u"\\f", "x"));
  EXPECT_FAILS_WITH(RemoveDirectoryW(sub.c_str()), ERROR_DIR_NOT_EMPTY);
  // RemoveDirectoryW on a file and DeleteFileW on a folder both fail, but with different errors.
  EXPECT_FAILS_WITH(RemoveDirectoryW((sub + u"\\f").c_str()), ERROR_DIRECTORY);
  EXPECT_FAILS_WITH(DeleteFileW(sub.c_str()), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(DeleteFileW((sub + u"\\f").c_str()));
  EXPECT_FAILS_WITH(DeleteFileW((sub + u"\\f").c_str()), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(RemoveDirectoryW(sub.c_str()));
  // Only the last part of the path is missing now, so this is ERROR_FILE_NOT_FOUND and not
  // ERROR_PATH_NOT_FOUND.
  EXPECT_FAILS_WITH(RemoveDirectoryW(sub.c_str()), ERROR_FILE_NOT_FOUND);
}

// Only a DACL for the creator alone has a Linux form: the owner's mode bits.
TEST_F(Files, APrivateDaclMakesTheOwnersAloneAndOthersChangeNothing) {
  // The DACLs have to name the identity that creates the files, so its SID is looked up at run
  // time and spliced into the SDDL text.
  const std::u16string self = platform::userSidOf(platform::effectiveIdentity()).toString();
  // A private DACL gives 0600 for a file and 0700 for a folder. In the other cases the DACL has no
  // effect and the usual modes remain: 0666 without 022 is 0644, and 0777 without 022 is 0755.
  const struct {
    std::u16string sddl;
    mode_t file, folder;
  } cases[] = {
      {u"D:P(A;OICI;FA;;;" + self + u")", 0600, 0700},
      {u"D:P(A;OICI;FA;;;" + self + u")(D;;FA;;;AN)", 0600, 0700},  // a deny takes nothing from privacy
      {u"D:P(A;OICI;FA;;;" + self + u")(A;;FR;;;WD)", 0644, 0755},  // others may read: not private
      {u"D:P(A;OICI;;;;" + self + u")", 0644, 0755},                // grants nothing
  };
  // The expected 0644 and 0755 depend on the process umask, so it is fixed for the loop and put
  // back afterwards.
  const mode_t mask = umask(022);
  int n = 0;
  for (const auto& c : cases) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                     nullptr));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    // The counter keeps the cases apart: the first makes the file f0 and the folder f0d.
    const std::u16string file = at(u"f" + platform::toUtf16(std::to_string(n))), folder = file + u"d";
    ++n;
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    CloseHandle(handle);
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), &attributes));
    // The attributes only point to the descriptor, so it must live until both the file and the
    // folder have been created.
    LocalFree(descriptor);
    struct stat status = {};
    ASSERT_EQ(stat(platform::hostPath(file)->c_str(), &status), 0);
    // The mask drops the file type bits of st_mode and keeps the permission, set-id and sticky
    // bits.
    EXPECT_EQ(status.st_mode & 07777, c.file) << platform::toUtf8(c.sddl);
    ASSERT_EQ(stat(platform::hostPath(folder)->c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, c.folder) << platform::toUtf8(c.sddl);
  }
  umask(mask);
}

TEST_F(Files, MoveNeverReplacesAndMoveExReplacesWhenAsked) {
  const auto a = at(u"a"), b = at(u"b");
  ASSERT_TRUE(writeFile(a, "A"));
  ASSERT_TRUE(writeFile(b, "B"));
  EXPECT_FAILS_WITH(MoveFileW(a.c_str(), b.c_str()), ERROR_ALREADY_EXISTS);
  // The refused move must leave the target's content alone.
  EXPECT_EQ(readFile(b), "B");
  EXPECT_FAILS_WITH(MoveFileExW(a.c_str(), b.c_str(), 0), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(readFile(b), "A");
  EXPECT_EQ(GetFileAttributesW(a.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_FAILS_WITH(MoveFileW(a.c_str(), b.c_str()), ERROR_FILE_NOT_FOUND);
  // The target differs from the old name in more than case, and the read below then spells it in
  // another case.
  EXPECT_TRUE(MoveFileW(b.c_str(), at(u"B-renamed").c_str()));
  EXPECT_EQ(readFile(at(u"b-RENAMED")), "A");  // names compare without regard to case
}

TEST_F(Files, MoveCrossesFileSystemsByCopyAndDelete) {
  // The machine root and /dev/shm are different mounts on a Linux host.
  const std::filesystem::path other = "/dev/shm";
  struct stat rootStatus = {}, otherStatus = {};
  // The test means something only if a rename between the two places really fails, which takes two
  // different device numbers. Without them it is skipped, not failed.
  if (stat(other.c_str(), &otherStatus) != 0 ||
      stat(testsupport::machineRootPath().c_str(), &rootStatus) != 0 || otherStatus.st_dev == rootStatus.st_dev)
    GTEST_SKIP() << "no second file system on this host";
  const auto source = at(u"travel.txt");
  // The Z: path leads to /dev/shm on the host. The process id keeps runs that share the host from
  // using the same name.
  const std::u16string target = u"Z:\\dev\\shm\\standin-move-" + platform::toUtf16(std::to_string(getpid()));
  ASSERT_TRUE(writeFile(source, "payload"));
  // MoveFileExW may copy between volumes only with MOVEFILE_COPY_ALLOWED, while MoveFileW allows
  // it by itself. The refusal comes first because it leaves the source in place for the second
  // move.
  EXPECT_FAILS_WITH(MoveFileExW(source.c_str(), target.c_str(), 0), ERROR_NOT_SAME_DEVICE);
  ASSERT_TRUE(MoveFileW(source.c_str(), target.c_str()));
  EXPECT_EQ(readFile(target), "payload");
  EXPECT_EQ(GetFileAttributesW(source.c_str()), INVALID_FILE_ATTRIBUTES);
  // The target lies outside the test's folder, so it is removed here.
  DeleteFileW(target.c_str());
}

TEST_F(Files, CopyFileHonoursFailIfExists) {
  const auto a = at(u"a"), b = at(u"b");
  ASSERT_TRUE(writeFile(a, "A"));
  EXPECT_TRUE(CopyFileW(a.c_str(), b.c_str(), TRUE));
  EXPECT_EQ(readFile(b), "A");
  EXPECT_FAILS_WITH(CopyFileW(a.c_str(), b.c_str(), TRUE), ERROR_FILE_EXISTS);
  // A longer content than before makes the replacement visible in b.
  ASSERT_TRUE(writeFile(a, "AA"));
  EXPECT_TRUE(CopyFileW(a.c_str(), b.c_str(), FALSE));
  EXPECT_EQ(readFile(b), "AA");
  EXPECT_FAILS_WITH(CopyFileW(at(u"none").c_str(), b.c_str(), FALSE), ERROR_FILE_NOT_FOUND);

  // The copy keeps the last write time and the read-only attribute, and a
  // read-only target is not replaced.
  ASSERT_TRUE(SetFileAttributesW(a.c_str(), FILE_ATTRIBUTE_READONLY));
  const auto c = at(u"c");
  ASSERT_TRUE(CopyFileW(a.c_str(), c.c_str(), TRUE));
  EXPECT_EQ(GetFileAttributesW(c.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  WIN32_FILE_ATTRIBUTE_DATA original{}, copy{};
  GetFileAttributesExW(a.c_str(), GetFileExInfoStandard, &original);
  GetFileAttributesExW(c.c_str(), GetFileExInfoStandard, &copy);
  // A FILETIME is split into two 32-bit halves, and both must match for the times to be equal.
  EXPECT_EQ(copy.ftLastWriteTime.dwLowDateTime, original.ftLastWriteTime.dwLowDateTime);
  EXPECT_EQ(copy.ftLastWriteTime.dwHighDateTime, original.ftLastWriteTime.dwHighDateTime);
  // The source b is an ordinary file and replacing is allowed, so the refusal can only come from
  // the read-only target.
  EXPECT_FAILS_WITH(CopyFileW(b.c_str(), c.c_str(), FALSE), ERROR_ACCESS_DENIED);
}

TEST_F(Files, TempPathAndTempFileNames) {
  WCHAR buffer[MAX_PATH];
  const DWORD length = GetTempPathW(MAX_PATH, buffer);
  // The length on success leaves out the terminator: 16 characters here, so the call with a buffer
  // of 3 answers 17.
  EXPECT_EQ(std::u16string(buffer, length), u"C:\\Windows\\Temp\\");
  EXPECT_EQ(GetTempPathW(3, buffer), length + 1);  // too small: the size it needs

  // Only the first three characters of the prefix count, so "Vmrx" gives names starting with
  // "Vmr". The number 0 asks the call to choose one and to create the file, which reserves the
  // name.
  const UINT number = GetTempFileNameW(folder_.c_str(), u"Vmrx", 0, buffer);
  ASSERT_NE(number, 0u);
  // Large enough for any UINT: 3 characters of prefix, up to 8 hex digits, 4 for ".tmp" and the
  // terminator make 16.
  char expected[16];
  std::snprintf(expected, sizeof expected, "Vmr%X.tmp", number);
  EXPECT_EQ(std::u16string(buffer), at(std::u16string(expected, expected + std::strlen(expected))));
  EXPECT_EQ(GetFileAttributesW(buffer), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));  // created
  WCHAR second[MAX_PATH];
  EXPECT_NE(GetTempFileNameW(folder_.c_str(), u"Vmr", 0, second), number);  // never the same file

  // A number other than 0 is used as it is and returned unchanged. It appears in upper-case hex
  // without padding, so 0x1f becomes "1F".
  EXPECT_EQ(GetTempFileNameW(folder_.c_str(), u"ab", 0x1f, buffer), 0x1fu);
  EXPECT_EQ(std::u16string(buffer), at(u"ab1F.tmp"));
  EXPECT_EQ(GetFileAttributesW(buffer), INVALID_FILE_ATTRIBUTES);  // a given number creates nothing
  SetLastError(0);
  // Zero is the failure value. A folder that does not exist is reported as ERROR_DIRECTORY, not as
  // a missing path.
  EXPECT_EQ(GetTempFileNameW(at(u"missing").c_str(), u"x", 0, buffer), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
}

TEST_F(Files, FullPathsCurrentDirectoryAndFreeSpace) {
  WCHAR buffer[MAX_PATH];
  LPWSTR part = nullptr;
  // Paths are resolved as text. In the first case "." is dropped and ".." cancels "b", in the
  // second the drive letter is raised and the slashes are turned, and in the third ".." cannot
  // climb above the root.
  struct Case {
    std::u16string in, out, part;
  } cases[] = {
      {u"C:\\a\\.\\b\\..\\c.txt", u"C:\\a\\c.txt", u"c.txt"},
      {u"c:/x/y/", u"C:\\x\\y\\", u""},
      {u"C:\\..\\..", u"C:\\", u""},
  };
  for (const auto& c : cases) {
    const DWORD n = GetFullPathNameW(c.in.c_str(), MAX_PATH, buffer, &part);
    EXPECT_EQ(std::u16string(buffer, n), c.out);
    // The pointer leads to the file name inside the buffer and is null when the path ends in a
    // backslash, which the table writes as an empty part.
    EXPECT_EQ(part ? std::u16string(part) : std::u16string(), c.part);
  }
  // The path has 6 characters, so with the terminator the call needs 7.
  EXPECT_EQ(GetFullPathNameW(u"C:\\abc", 3, buffer, nullptr), 7u);

  // The size asked for with no buffer includes the terminator, while a successful call returns the
  // length without it. The string therefore ends in a null character that the comparison below
  // cuts off.
  const DWORD need = GetCurrentDirectoryW(0, nullptr);
  std::u16string current(need, u'\0');
  EXPECT_EQ(GetCurrentDirectoryW(need, current.data()), need - 1);
  // The 8 is the length of "\rel.txt". The sum holds only if the current directory does not end in
  // a backslash, so not for a drive root.
  EXPECT_EQ(GetFullPathNameW(u"rel.txt", MAX_PATH, buffer, nullptr), need - 1 + 8);
  EXPECT_EQ(std::u16string(buffer), current.substr(0, need - 1) + u"\\rel.txt");

  ULARGE_INTEGER available{}, total{}, free{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(folder_.c_str(), &available, &total, &free));
  EXPECT_GT(total.QuadPart, 0u);
  EXPECT_LE(free.QuadPart, total.QuadPart);
  EXPECT_FAILS_WITH(GetDiskFreeSpaceExW(at(u"missing").c_str(), &available, &total, &free), ERROR_PATH_NOT_FOUND);
}

TEST_F(Files, AttributeDataGivesSizeAndTimes) {
  const auto path = at(u"sized");
  ASSERT_TRUE(writeFile(path, std::string(1000, 'x')));
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(data.nFileSizeLow, 1000u);
  EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // Joins the two halves into one count of 100-nanosecond ticks, which can be compared and
  // subtracted.
  const auto ticks = [](const FILETIME& t) { return (ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  EXPECT_LE(ticks(data.ftLastWriteTime), ticks(now));
  // One second is 10,000,000 ticks, so the write must lie within the last 600 seconds. The current
  // time is taken after the write and is therefore the upper limit.
  EXPECT_GT(ticks(data.ftLastWriteTime), ticks(now) - 600ULL * 10000000ULL);
  EXPECT_FAILS_WITH(GetFileAttributesExW(at(u"none").c_str(), GetFileExInfoStandard, &data), ERROR_FILE_NOT_FOUND);
}

// A symbolic link is a reparse point: every call that describes a file
// describes the link, never what it points to.
TEST_F(Files, ALinkIsReportedAsAReparsePointWithoutFollowingIt) {
  // The target has a size other than 0, so a call that followed the link would show 1000 instead
  // of 0.
  ASSERT_TRUE(writeFile(at(u"target"), std::string(1000, 'x')));
  ASSERT_TRUE(CreateDirectoryW(at(u"folder").c_str(), nullptr));
  // The links are made with the host's own file system calls, which need the Linux form of the
  // path.
  const auto host = [&](const std::u16string& name) { return *platform::hostPath(at(name)); };
  std::filesystem::create_symlink(host(u"target"), host(u"to-file"));
  std::filesystem::create_symlink(host(u"folder"), host(u"to-folder"));
  // The name it points to is never created, and the link must still be found and described.
  std::filesystem::create_symlink(host(u"missing"), host(u"dangling"));
  // A link to a folder also has the DIRECTORY bit, so callers can tell the two kinds apart.
  const struct {
    const char16_t* name;
    DWORD attributes;
  } cases[] = {
      {u"to-file", FILE_ATTRIBUTE_REPARSE_POINT},
      {u"to-folder", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY},
      {u"dangling", FILE_ATTRIBUTE_REPARSE_POINT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.name));
    const auto path = at(c.name);
    EXPECT_EQ(GetFileAttributesW(path.c_str()), c.attributes);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.dwFileAttributes, c.attributes);
    EXPECT_EQ(data.nFileSizeLow, 0u);
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW(path.c_str(), &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(found.dwFileAttributes, c.attributes);
    // In find data dwReserved0 holds the reparse tag when the REPARSE_POINT attribute is set. The
    // tag tells a symbolic link from other reparse points.
    EXPECT_EQ(found.dwReserved0, static_cast<DWORD>(IO_REPARSE_TAG_SYMLINK));
    EXPECT_EQ(found.nFileSizeLow, 0u);
    FindClose(find);
  }
  EXPECT_EQ(GetFileAttributesW(at(u"target").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
}

TEST_F(Files, NarrowFormsTakeUtf8) {
  // The folder is spelled out because the narrow call needs a narrow string, so it must change
  // together with the test's name. The wide lookup below finds the same file through the UTF-16
  // spelling.
  const std::string name = "C:\\files-NarrowFormsTakeUtf8\\gr\xc3\xbc\xc3\x9f.txt";
  HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_NE(GetFileAttributesW(at(u"gr\u00fc\u00df.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(DeleteFileA(name.c_str()));
}

TEST_F(Files, SetFileTimeSetsTheLastWriteTimeAndKeepsWhatIsNull) {
  const auto path = at(u"t.txt");
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME before{}, access{};
  ASSERT_TRUE(GetFileTime(h, nullptr, &access, &before));
  // The added part is 12.345 seconds in ticks of 100 nanoseconds. A fraction is included so that a
  // time rounded to whole seconds would fail.
  const ULONGLONG chosen = 132223104000000000ULL + 123450000ULL;  // 2020-01-01 00:00:12.345
  const FILETIME write{static_cast<DWORD>(chosen & 0xFFFFFFFF), static_cast<DWORD>(chosen >> 32)};
  // The order is creation, access, write. The null in the middle asks for the access time to be
  // left alone, which is compared below.
  ASSERT_TRUE(SetFileTime(h, &write, nullptr, &write));
  FILETIME after{}, accessAfter{};
  ASSERT_TRUE(GetFileTime(h, nullptr, &accessAfter, &after));
  EXPECT_EQ((ULONGLONG(after.dwHighDateTime) << 32) | after.dwLowDateTime, chosen);
  EXPECT_EQ(accessAfter.dwLowDateTime, access.dwLowDateTime);
  ASSERT_TRUE(CloseHandle(h));
  WIN32_FILE_ATTRIBUTE_DATA data{};
  // Read again by path after closing, to show that the time is stored with the file and that
  // closing the handle does not change it.
  ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ((ULONGLONG(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime, chosen);

  SetLastError(0);
  EXPECT_FALSE(SetFileTime(INVALID_HANDLE_VALUE, nullptr, nullptr, &write));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace

namespace {

// A message-mode stream in the manner of a pipe: a read shorter than the
// message gets part of it and ERROR_MORE_DATA.
struct MessageStream : platform::Stream {
  std::string message = "0123456789";
  std::string written;
  bool flushed = false;
  // The unread rest of the message stays for the next read. With "0123456789", a read of 4 gives
  // "0123" and fails with ERROR_MORE_DATA, and a read of 16 then gives the remaining 6 bytes and
  // succeeds. An empty message gives success with 0 bytes.
  bool read(void* buffer, DWORD size, DWORD* got) override {
    *got = std::min<DWORD>(size, static_cast<DWORD>(message.size()));
    std::memcpy(buffer, message.data(), *got);
    message.erase(0, *got);
    if (!message.empty()) {
      SetLastError(ERROR_MORE_DATA);
      return false;
    }
    return true;
  }
  bool write(const void* data, DWORD size, DWORD* done) override {
    written.append(static_cast<const char*>(data), size);
    *done = size;
    return true;
  }
  // The assignment is also the return value, so the flush is recorded and reported as successful.
  bool flush() override { return flushed = true; }
};

TEST(StreamCalls, ReadWriteAndFlushReachAnyStreamWithItsErrors) {
  // The test keeps its own reference, so it can look at what reached the stream behind the handle.
  auto stream = std::make_shared<MessageStream>();
  HANDLE h = platform::insertHandle(stream);
  char buffer[4];
  DWORD got = 0;
  SetLastError(0);
  // A failed read can still deliver data, so both the count and the bytes must get through along
  // with the error.
  EXPECT_FALSE(ReadFile(h, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(std::string(buffer, got), "0123");  // the part read is reported
  char rest[16];
  EXPECT_TRUE(ReadFile(h, rest, sizeof rest, &got, nullptr));
  EXPECT_EQ(std::string(rest, got), "456789");
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(h, "abc", 3, &written, nullptr));
  EXPECT_EQ(stream->written, "abc");
  EXPECT_TRUE(FlushFileBuffers(h));
  EXPECT_TRUE(stream->flushed);
  // The handle is valid but does not stand for a file. That is found out before the null size
  // pointer matters.
  EXPECT_FAILS_WITH(GetFileSizeEx(h, nullptr), ERROR_INVALID_HANDLE);  // not a file
  CloseHandle(h);
}

}  // namespace
