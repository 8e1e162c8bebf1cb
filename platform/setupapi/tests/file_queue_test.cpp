// SetupAPI file queues with the default callback, and OEM INF copies into
// the Windows inf folder.
#include <errhandlingapi.h>
#include <gtest/gtest.h>
#include <handleapi.h>
#include <platform/paths.h>
#include <platform/text.h>
#include <setupapi.h>
#include <winerror.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Dereferences without a test, so the path must be one that maps to the host.
fs::path host(const std::u16string& windowsPath) { return *platform::hostPath(windowsPath); }

void write(const std::u16string& path, const std::string& bytes) {
  fs::create_directories(host(path).parent_path());
  // The temporary stream closes at the end of the statement, so the file is complete when write
  // returns.
  std::ofstream(host(path), std::ios::binary) << bytes;
}

// A file that cannot be opened reads as empty, so a comparison with expected content fails instead
// of throwing.
std::string bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string read(const std::u16string& path) { return bytes(host(path)); }

// The default callback, with the notifications it was given.
struct Recorder {
  // Made with the recorder and released by its destructor, so each recorder owns one default
  // context.
  PVOID defaultContext = SetupInitDefaultQueueCallbackEx(nullptr, INVALID_HANDLE_VALUE, 0, 0, nullptr);
  std::vector<UINT> notifications;
  ~Recorder() { SetupTermDefaultQueueCallback(defaultContext); }

  // Static, because the queue takes a plain function pointer; the context argument carries the
  // recorder. The default callback must get its own context in turn, not the recorder.
  static UINT CALLBACK callback(PVOID context, UINT notification, UINT_PTR first, UINT_PTR second) {
    auto* self = static_cast<Recorder*>(context);
    // Noted before forwarding, so the list holds the notification whatever the default callback
    // answers.
    self->notifications.push_back(notification);
    return SetupDefaultQueueCallbackW(self->defaultContext, notification, first, second);
  }
};

class FileQueue : public ::testing::Test {
 protected:
  // TearDown runs before the members are destroyed, so the queue is closed while the recorder's
  // default context still exists.
  void TearDown() override { SetupCloseFileQueue(queue_); }
  // Queues a copy from C:\Package, or the given folder under it, to C:\Drivers. Without a target
  // name the file keeps the name it was queued under.
  BOOL queueCopy(PCWSTR path, PCWSTR name, PCWSTR tag, PCWSTR target, DWORD style = SP_COPY_NEWER_OR_SAME) {
    return SetupQueueCopyW(queue_, u"C:\\Package", path, name, u"Copying..", tag, u"C:\\Drivers", target, style);
  }
  // Passes the recorder as the context, which the callback casts back; the two have to stay a
  // pair.
  BOOL commit() { return SetupCommitFileQueueW(nullptr, queue_, &Recorder::callback, &recorder_); }

  HSPFILEQ queue_ = SetupOpenFileQueue();
  Recorder recorder_;
};

TEST_F(FileQueue, CopiesFromRootAndPathFindingSourcesWithoutRegardToCase) {
  write(u"C:\\Package\\Disk1\\Driver.DLL", "driver");
  write(u"C:\\Package\\unidrv.ini", "data");
  // The tag file disk1.tag is not created. The source is there, so the tag is not asked for, and
  // no SPFILENOTIFY_NEEDMEDIA appears in the list below.
  ASSERT_TRUE(queueCopy(u"disk1", u"driver.dll", u"disk1.tag", nullptr));
  ASSERT_TRUE(queueCopy(nullptr, u"UNIDRV.INI", nullptr, u"renamed.ini"));

  ASSERT_TRUE(commit()) << GetLastError();
  EXPECT_EQ(read(u"C:\\Drivers\\driver.dll"), "driver");
  EXPECT_EQ(read(u"C:\\Drivers\\renamed.ini"), "data");
  // The whole list is compared, so order counts too: one start and one end for the queue, and a
  // pair for each copy between them, six for two files.
  EXPECT_EQ(recorder_.notifications,
            (std::vector<UINT>{SPFILENOTIFY_STARTQUEUE, SPFILENOTIFY_STARTCOPY, SPFILENOTIFY_ENDCOPY,
                               SPFILENOTIFY_STARTCOPY, SPFILENOTIFY_ENDCOPY, SPFILENOTIFY_ENDQUEUE}));

  // Cleared so that the next list shows the second commit alone. No copy pair in it means that the
  // first commit emptied the queue.
  recorder_.notifications.clear();
  EXPECT_TRUE(commit()) << "a committed queue is empty";
  EXPECT_EQ(recorder_.notifications, (std::vector<UINT>{SPFILENOTIFY_STARTQUEUE, SPFILENOTIFY_ENDQUEUE}));
}

TEST_F(FileQueue, AMissingSourceAbortsTheCommitWithItsError) {
  // How a missing source is told depends on its tag: with no tag, or a tag that is present, it is
  // a copy error; an absent tag means the medium itself is missing.
  struct Case {
    PCWSTR tag;
    bool tagPresent;
    UINT told;
  } cases[] = {
      {nullptr, false, SPFILENOTIFY_COPYERROR},
      {u"disk.tag", true, SPFILENOTIFY_COPYERROR},
      {u"disk.tag", false, SPFILENOTIFY_NEEDMEDIA},
  };
  write(u"C:\\Package\\first.dll", "first");
  for (const auto& c : cases) {
    // Both may be left from the case before, and a stale copy or tag would let this one pass
    // wrongly. Removing a file that is not there is no error.
    fs::remove(host(u"C:\\Drivers\\first.dll"));
    fs::remove(host(u"C:\\Package\\disk.tag"));
    if (c.tagPresent) write(u"C:\\Package\\disk.tag", "");
    recorder_.notifications.clear();
    // One copy that works, one that fails and one that must not run. The third uses the good
    // source under a new name, so never.dll could be absent only because the queue stopped.
    ASSERT_TRUE(queueCopy(nullptr, u"first.dll", c.tag, nullptr));
    ASSERT_TRUE(queueCopy(nullptr, u"missing.dll", c.tag, nullptr));
    ASSERT_TRUE(queueCopy(nullptr, u"first.dll", c.tag, u"never.dll"));

    EXPECT_FALSE(commit());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(read(u"C:\\Drivers\\first.dll"), "first") << "copies before the failure stay";
    EXPECT_FALSE(fs::exists(host(u"C:\\Drivers\\never.dll"))) << "nothing after it runs";
    // Searched for in the list, since the notifications of the first copy come before it.
    EXPECT_NE(std::find(recorder_.notifications.begin(), recorder_.notifications.end(), c.told),
              recorder_.notifications.end());
    // An aborted commit still closes with the end notification.
    EXPECT_EQ(recorder_.notifications.back(), static_cast<UINT>(SPFILENOTIFY_ENDQUEUE));
  }
}

TEST_F(FileQueue, NewerOrSameKeepsANewerTargetAndReplacesAnOlderOne) {
  // The macros are host paths, used as they are by copy_file and bytes; the queue takes Windows
  // paths, hence the conversion.
  const auto version1 = platform::windowsPath(VERSION_1_FILE);
  const auto version2 = platform::windowsPath(VERSION_2_FILE);
  // copy_file does not create folders, so the target's folder has to exist first.
  fs::create_directories(host(u"C:\\Drivers"));
  const auto target = host(u"C:\\Drivers\\module.dll");
  const auto source = [](const std::u16string& file) { return fs::path(file).parent_path().u16string(); };
  const auto name = [](const std::u16string& file) { return fs::path(file).filename().u16string(); };

  fs::copy_file(VERSION_2_FILE, target, fs::copy_options::overwrite_existing);
  ASSERT_TRUE(SetupQueueCopyW(queue_, source(version1).c_str(), nullptr, name(version1).c_str(), nullptr, nullptr,
                              u"C:\\Drivers", u"module.dll", SP_COPY_NEWER_OR_SAME));
  ASSERT_TRUE(commit());
  EXPECT_EQ(bytes(target), bytes(VERSION_2_FILE)) << "the newer target stays";
  // Entry 0 is the start of the queue, so entry 1 is the first thing told about this copy.
  EXPECT_EQ(recorder_.notifications[1], static_cast<UINT>(SPFILENOTIFY_TARGETNEWER));

  // The target still holds version 2 after the first half, so it has to be overwritten to set up
  // the older one.
  fs::copy_file(VERSION_1_FILE, target, fs::copy_options::overwrite_existing);
  ASSERT_TRUE(SetupQueueCopyW(queue_, source(version2).c_str(), nullptr, name(version2).c_str(), nullptr, nullptr,
                              u"C:\\Drivers", u"module.dll", SP_COPY_NEWER_OR_SAME));
  ASSERT_TRUE(commit());
  EXPECT_EQ(bytes(target), bytes(VERSION_2_FILE)) << "the older target is replaced";
}

TEST_F(FileQueue, BadHandlesAndParametersFail) {
  // Each error is read straight after its call, before the next call can change it.
  EXPECT_FALSE(SetupQueueCopyW(nullptr, u"C:\\", nullptr, u"a", nullptr, nullptr, u"C:\\b", nullptr, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // The queue is valid here and the source name is null, so the parameter is blamed and not the
  // handle.
  EXPECT_FALSE(queueCopy(nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(SetupCommitFileQueueW(nullptr, nullptr, &Recorder::callback, &recorder_));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // Without a context the default callback answers with an abort, not with an error code.
  EXPECT_EQ(SetupDefaultQueueCallbackW(nullptr, SPFILENOTIFY_STARTCOPY, 0, 0), static_cast<UINT>(FILEOP_ABORT));
}

TEST(CopyOemInf, CopiesIntoTheInfFolderOnceByContent) {
  // The two files differ in their signature alone, which is enough to make them different INFs.
  // The names oem0 and oem1 expected below need an inf folder that holds no OEM INF at the start.
  write(u"C:\\Package\\a.inf", "[Version]\r\nSignature=\"$Windows NT$\"\r\n");
  write(u"C:\\Package\\b.inf", "[Version]\r\nSignature=\"$Chicago$\"\r\n");
  WCHAR name[MAX_PATH] = {};
  PWSTR component = nullptr;
  DWORD required = 0;

  ASSERT_TRUE(SetupCopyOEMInfW(u"C:\\Package\\A.INF", u"C:\\Package", SPOST_PATH, 0, name, MAX_PATH, &required,
                               &component));
  // Copied out because the later calls write into the same buffer.
  const std::u16string first = name;
  EXPECT_EQ(std::u16string(component), u"oem0.inf");
  // The size includes the terminator: C:\Windows\inf\oem0.inf has 23 characters, so 24.
  EXPECT_EQ(required, first.size() + 1);
  EXPECT_EQ(read(first), read(u"C:\\Package\\a.inf"));
  EXPECT_TRUE(platform::equalsNoCase(first, u"C:\\Windows\\inf\\oem0.inf"));

  EXPECT_TRUE(SetupCopyOEMInfW(u"C:\\Package\\a.inf", nullptr, SPOST_NONE, 0, name, MAX_PATH, nullptr, nullptr));
  EXPECT_EQ(std::u16string(name), first) << "the same content is the same OEM INF";
  // With SP_COPY_NOOVERWRITE the known content becomes a failure, yet the name of the existing
  // copy is still returned.
  EXPECT_FALSE(SetupCopyOEMInfW(u"C:\\Package\\a.inf", u"C:\\Package", SPOST_PATH, SP_COPY_NOOVERWRITE, name,
                                MAX_PATH, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(std::u16string(name), first);

  EXPECT_FALSE(SetupCopyOEMInfW(u"C:\\Package\\b.inf", nullptr, SPOST_PATH, 0, name, 4, &required, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // The path for oem1.inf is as long as the one for oem0.inf, so the first length serves here too.
  EXPECT_EQ(required, first.size() + 1);
  ASSERT_TRUE(SetupCopyOEMInfW(u"C:\\Package\\b.inf", nullptr, SPOST_PATH, 0, name, MAX_PATH, nullptr, &component));
  // The failed call with the short buffer used up no further number: the retry gets oem1, not
  // oem2.
  EXPECT_EQ(std::u16string(component), u"oem1.inf");

  EXPECT_FALSE(SetupCopyOEMInfW(u"C:\\Package\\none.inf", nullptr, SPOST_PATH, 0, name, MAX_PATH, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
