// Jobs for held job files, made by the service object itself on the test's
// machine root.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "client/huxservice/chux_service.h"
#include "common/product.h"
#include "common/registry_helpers.h"

namespace {

class HeldJobFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path root = std::getenv("STANDIN_MACHINE_ROOT");
    spool_ = root / "drive_c" / "spool";
    std::filesystem::create_directories(root / "drive_c" / "jobs");
    std::filesystem::create_directories(spool_);
    const std::u16string key = product::kRegistryRoot;
    for (const auto& path : {key, key + u"\\Servers\\main",
                             std::u16string(u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Velmora")}) {
      HKEY handle = nullptr;
      ASSERT_EQ(regCreateKey(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, &handle), ERROR_SUCCESS);
      RegCloseKey(handle);
    }
    ASSERT_TRUE(regSetDword(HKEY_LOCAL_MACHINE, key, u"ClientPort", 26100));
    ASSERT_TRUE(regSetString(HKEY_LOCAL_MACHINE, key, u"jobDataDir", u"C:\\jobs"));
    ASSERT_TRUE(regSetString(HKEY_LOCAL_MACHINE, key, u"DefaultServer", u"main"));
    ASSERT_TRUE(regSetString(HKEY_LOCAL_MACHINE, key + u"\\Servers\\main", u"ip", u"10.1.2.3"));
    ASSERT_TRUE(regSetDword(HKEY_LOCAL_MACHINE, key + u"\\Servers\\main", u"port", 7100));
    ASSERT_TRUE(regSetString(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Velmora",
                             u"SpoolPath", u"C:\\spool"));
    service_ = std::make_unique<client::CHUXService>(false, nullptr, nullptr);
  }

  void holdFile(const std::string& name) { std::ofstream(spool_ / name) << "held job"; }

  std::filesystem::path spool_;
  std::unique_ptr<client::CHUXService> service_;
};

TEST_F(HeldJobFiles, AJobIsMadeOnlyForAHeldFileOfAPlainName) {
  holdFile("both.velmora.h");
  holdFile("both.velmora.x");
  holdFile("x-only.velmora.x");
  holdFile("received.velmora.2");
  struct Case {
    const char* uuid;
    bool found;
    const char16_t* dataFile;  // of the job made; null when none is made
  } cases[] = {
      {"both", true, u"C:\\spool\\both.velmora.h"},  // the divert's file first
      {"x-only", true, u"C:\\spool\\x-only.velmora.x"},
      {"x-only", true, nullptr},  // known now: no second job
      {"received", false, nullptr},
      {"missing", false, nullptr},
      {"..\\spool\\x-only", false, nullptr},  // a path, not a name
      {"sub/../x-only", false, nullptr},
      {"", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uuid);
    const size_t before = service_->jobCount();
    EXPECT_EQ(service_->ensureJobForUuid(c.uuid), c.found);
    ASSERT_EQ(service_->jobCount(), before + (c.dataFile ? 1 : 0));
    if (!c.dataFile) continue;
    const auto job = service_->findJobByUuid(c.uuid);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->dataFilePath(), c.dataFile);
    EXPECT_EQ(job->serverAddress(), u"10.1.2.3");
    EXPECT_EQ(job->serverPort(), 7100);
    EXPECT_EQ(job->exemptFromServerTimeout(), 1);
    EXPECT_EQ(job->createdFromRequest(), 1);
  }
  EXPECT_EQ(service_->findJobByUuid("missing"), nullptr);
}

}  // namespace
