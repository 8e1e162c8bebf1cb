// The registry shared by processes and threads of one machine.
#include <gtest/gtest.h>
#include <unistd.h>
#include <winerror.h>
#include <winreg.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "registry_test_support.h"
#include "support/child_process.h"
#include "support/temp_machine_root.h"

namespace {

using registry_test::create;
using registry_test::getDword;
using registry_test::Key;
using registry_test::setDword;

constexpr int kWritesPerWriter = 50;

std::u16string valueName(const std::string& writer, int i) {
  const std::string name = writer + "-" + std::to_string(i);
  return std::u16string(name.begin(), name.end());
}

// Each write opens the key on its own, as the registry helpers do.
int writeValues(const std::string& writer) {
  for (int i = 0; i < kWritesPerWriter; ++i) {
    Key key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Shared", 0, KEY_SET_VALUE, key.out()) != ERROR_SUCCESS)
      return 1;
    if (setDword(key.get(), valueName(writer, i).c_str(), static_cast<DWORD>(i)) != ERROR_SUCCESS) return 2;
  }
  return 0;
}

TEST_CHILD_ROLE(write_value) {
  Key key;
  if (create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Shared\\FromChild", &key) != ERROR_SUCCESS) return 1;
  return setDword(key.get(), u"Answer", 42) == ERROR_SUCCESS ? 0 : 2;
}

TEST_CHILD_ROLE(write_values) { return writeValues(args.at(0)); }

TEST(RegistryProcesses, AValueWrittenByOneProcessIsReadByAnother) {
  Key key;
  ASSERT_EQ(create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Shared", &key), ERROR_SUCCESS);
  ASSERT_EQ(testsupport::runChild("write_value"), 0);
  Key child;
  ASSERT_EQ(RegOpenKeyExW(key.get(), u"fromchild", 0, KEY_READ, child.out()), ERROR_SUCCESS);
  DWORD value = 0;
  EXPECT_EQ(getDword(child.get(), u"Answer", &value), ERROR_SUCCESS);
  EXPECT_EQ(value, 42u);
}

TEST_CHILD_ROLE(change_value) {
  Key key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Shared", 0, KEY_SET_VALUE, key.out()) != ERROR_SUCCESS) return 1;
  return setDword(key.get(), u"Answer", static_cast<DWORD>(std::stoul(args.at(0)))) == ERROR_SUCCESS ? 0 : 2;
}

// A process keeps what it read until the hive is written; a write by
// another process is seen at the next read, whether the value or key was
// there before or missing.
TEST(RegistryProcesses, ReadsAfterAnotherProcessWritesSeeTheWrite) {
  Key key;
  ASSERT_EQ(create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Shared", &key), ERROR_SUCCESS);
  ASSERT_EQ(setDword(key.get(), u"Answer", 1), ERROR_SUCCESS);
  for (DWORD next : {2u, 3u}) {
    DWORD value = 0;
    for (int read = 0; read < 2; ++read) ASSERT_EQ(getDword(key.get(), u"Answer", &value), ERROR_SUCCESS);
    EXPECT_EQ(value, next - 1);
    ASSERT_EQ(testsupport::runChild("change_value", {std::to_string(next)}), 0);
    ASSERT_EQ(getDword(key.get(), u"Answer", &value), ERROR_SUCCESS);
    EXPECT_EQ(value, next);
  }
  Key child;
  for (int read = 0; read < 2; ++read)
    ASSERT_EQ(RegOpenKeyExW(key.get(), u"FromChild", 0, KEY_READ, child.out()), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(testsupport::runChild("write_value"), 0);
  ASSERT_EQ(RegOpenKeyExW(key.get(), u"FromChild", 0, KEY_READ, child.out()), ERROR_SUCCESS);
  DWORD value = 0;
  EXPECT_EQ(getDword(child.get(), u"Answer", &value), ERROR_SUCCESS);
  EXPECT_EQ(value, 42u);
}

TEST(RegistryProcesses, ConcurrentWritersInThreadsAndProcessesLoseNothing) {
  Key key;
  ASSERT_EQ(create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Shared", &key), ERROR_SUCCESS);
  std::vector<std::string> writers;
  std::vector<std::unique_ptr<testsupport::ChildProcess>> processes;
  for (int p = 0; p < 3; ++p) {
    writers.push_back("process" + std::to_string(p));
    processes.push_back(std::make_unique<testsupport::ChildProcess>("write_values", std::vector{writers.back()}));
  }
  std::vector<std::thread> threads;
  std::vector<int> threadResults(4, -1);
  for (int t = 0; t < 4; ++t) {
    writers.push_back("thread" + std::to_string(t));
    threads.emplace_back([&, t, name = writers.back()] { threadResults[t] = writeValues(name); });
  }
  for (auto& thread : threads) thread.join();
  for (auto& process : processes) EXPECT_EQ(process->wait(), 0);
  for (int result : threadResults) EXPECT_EQ(result, 0);

  for (const auto& writer : writers)
    for (int i = 0; i < kWritesPerWriter; ++i) {
      DWORD value = 99999;
      ASSERT_EQ(getDword(key.get(), valueName(writer, i).c_str(), &value), ERROR_SUCCESS) << writer << " " << i;
      EXPECT_EQ(value, static_cast<DWORD>(i));
    }
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(values, writers.size() * kWritesPerWriter);
}

// A process of an ordinary user: reads the machine hive, may not write it,
// and has a hive of its own. Returns the number of the first failed check.
TEST_CHILD_ROLE(ordinary_user) {
  if (setgid(65534) != 0 || setuid(65534) != 0) return 100;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Machine", 0, KEY_READ, &key) != ERROR_SUCCESS) return 1;
  DWORD value = 0;
  if (getDword(key, u"Setting", &value) != ERROR_SUCCESS || value != 7) return 2;
  RegCloseKey(key);
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Machine", 0, KEY_ALL_ACCESS, &key) != ERROR_ACCESS_DENIED) return 3;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Machine", 0, KEY_SET_VALUE, &key) != ERROR_ACCESS_DENIED) return 4;
  Key made;
  if (create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Machine\\New", &made) != ERROR_ACCESS_DENIED) return 5;
  if (RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Machine\\Sub") != ERROR_ACCESS_DENIED) return 6;
  if (setDword(HKEY_LOCAL_MACHINE, u"Setting", 1) != ERROR_ACCESS_DENIED) return 7;
  Key own;
  if (create(HKEY_CURRENT_USER, u"Software\\Mine", &own) != ERROR_SUCCESS) return 8;
  if (setDword(own.get(), u"Setting", 3) != ERROR_SUCCESS) return 9;
  // The user's own value, not root's.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\RootOnly", 0, KEY_READ, &key) != ERROR_FILE_NOT_FOUND) return 10;
  return 0;
}

// Root's part: the machine's values, and a key in root's own hive.
TEST_CHILD_ROLE(machine_owner) {
  Key machine, sub, user;
  if (create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Machine", &machine) != ERROR_SUCCESS) return 1;
  if (create(machine.get(), u"Sub", &sub) != ERROR_SUCCESS) return 2;
  if (setDword(machine.get(), u"Setting", 7) != ERROR_SUCCESS) return 3;
  return create(HKEY_CURRENT_USER, u"Software\\RootOnly", &user) == ERROR_SUCCESS ? 0 : 4;
}

TEST(RegistryProcesses, TheMachineHiveIsWritableByRootOnlyAndEachUserHasAHive) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process of another user";
  // The private machine root of a test is its owner's only; let the user in.
  namespace fs = std::filesystem;
  fs::permissions(testsupport::machineRootPath(), fs::perms::others_exec | fs::perms::group_exec,
                  fs::perm_options::add);
  // The writer has ended before the reader starts: a reader finds the hive
  // without a writer holding it open.
  ASSERT_EQ(testsupport::runChild("machine_owner"), 0);
  EXPECT_EQ(testsupport::runChild("ordinary_user"), 0);
  Key still;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Machine\\Sub", 0, KEY_READ, still.out()), ERROR_SUCCESS);
}

}  // namespace
