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
#include "client/huxservice/tests/service_test_support.h"

namespace {

class HeldJobFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    spool_ = servicetest::spoolFolder();
    servicetest::makeJobFolders();
    servicetest::setServiceSettings(u"10.1.2.3", 7100, 26100);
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
  // A held name that is a link: it would hold (and print) the file it points to.
  std::ofstream(spool_.parent_path() / "private.txt") << "not a job";
  std::filesystem::create_symlink(spool_.parent_path() / "private.txt", spool_ / "linked.velmora.x");
  struct Case {
    const char* uuid;
    bool found;
    const char16_t* dataFile;  // of the job made; null when none is made
  } cases[] = {
      {"both", true, u"C:\\spool\\both.velmora.h"},  // the divert's file first
      {"x-only", true, u"C:\\spool\\x-only.velmora.x"},
      {"x-only", true, nullptr},  // known now: no second job
      {"received", false, nullptr},
      {"linked", false, nullptr},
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
