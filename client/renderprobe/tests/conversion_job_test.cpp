// The probe's side of the converter binding and the page analysis, in this
// process, with a scripted converter in C:\Windows\System32 of the test's
// machine: the options in order, each status's result code, the page count,
// the grey test to the last 16-bit component, and the clean-up on every path.
#include <gtest/gtest.h>
#include <windows.h>

#include <Magick++.h>
#include <platform/system_settings.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "client/renderprobe/conversion_job.h"
#include "client/renderprobe/tests/fake_converter.h"

namespace {

namespace fs = std::filesystem;
using fakeconverter::Call;
using fakeconverter::Script;
using Bytes = std::vector<uint8_t>;

fs::path driveC() { return fs::path(std::getenv("STANDIN_MACHINE_ROOT")) / "drive_c"; }
fs::path tempFolder() { return driveC() / "Windows" / "Temp"; }

std::set<std::string> tempFiles() {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(tempFolder())) names.insert(entry.path().filename().string());
  return names;
}

// An 8 by 8 page image of 16-bit RGB, one colour but for one pixel.
Bytes tiffPage(const Magick::Color& fill, std::optional<Magick::Color> onePixel = std::nullopt) {
  Magick::Image image(Magick::Geometry(8, 8), fill);
  image.type(Magick::TrueColorType);
  image.depth(16);
  if (onePixel) image.pixelColor(5, 2, *onePixel);
  image.magick("TIFF");
  Magick::Blob blob;
  image.write(&blob);
  const auto* data = static_cast<const uint8_t*>(blob.data());
  return Bytes(data, data + blob.length());
}

const Magick::Color kGrey(30000, 30000, 30000);
const Magick::Color kRed(60000, 1000, 1000);
const Magick::Color kAlmostGrey(30000, 30000, 30001);

class Conversion : public ::testing::Test {
 protected:
  void SetUp() override {
    Magick::InitializeMagick(nullptr);
    installConverter(FAKE_CONVERTER_PATH);
    std::ofstream(driveC() / "job.ps") << "%!PS-Adobe-3.0\n";
  }
  void TearDown() override {
    if (fake_) FreeLibrary(fake_);
  }

  void installConverter(const char* file) {
    if (fake_) FreeLibrary(fake_);
    fake_ = nullptr;
    fs::copy_file(file, driveC() / "Windows" / "System32" / "pstotiff.dll", fs::copy_options::overwrite_existing);
    fake_ = LoadLibraryW(u"pstotiff.dll");  // held, so that the script outlives the probe's loads
    ASSERT_NE(fake_, nullptr);
  }

  void script(const Script& s) {
    reinterpret_cast<fakeconverter::SetScriptFunction>(GetProcAddress(fake_, fakeconverter::kSetScript))(&s);
  }
  std::vector<Call> calls() {
    return *reinterpret_cast<fakeconverter::CallsFunction>(GetProcAddress(fake_, fakeconverter::kCalls))();
  }

  struct Outcome {
    int32_t result, pages, greyPages;
  };
  Outcome run(const std::string& input = "C:\\job.ps") {
    renderprobe::ConversionJob job;
    const int32_t result = job.Run(input);
    job.ReleaseGenerator();
    return {result, job.GetPageCount(), job.GetGreyPages()};
  }

  HMODULE fake_ = nullptr;
};

TEST_F(Conversion, SetsTheSixOptionsInOrderAndCountsThePages) {
  script({.pages = {tiffPage(kGrey), tiffPage(kRed), tiffPage(kGrey, kAlmostGrey), tiffPage(kGrey)}});
  const Outcome outcome = run();
  EXPECT_EQ(outcome.result, 1);
  EXPECT_EQ(outcome.pages, 4);
  EXPECT_EQ(outcome.greyPages, 2);  // one component one unit apart makes a colour page

  const auto recorded = calls();
  ASSERT_EQ(recorded.size(), 9u);
  const std::string base = recorded[2].text1;
  EXPECT_EQ(base.rfind("C:\\Windows\\Temp\\Kbc", 0), 0u) << base;
  const std::vector<Call> expected = {
      {"begin"},
      {"setOption", 5301, 0, 0, "C:\\job.ps", ""},
      {"setOption", 5302, 0, 0, base, ""},
      {"setOption", 5310, 72, 72, "", ""},
      {"setOption", 5311, 5, 0, "", ""},
      {"setOption", 5312, 1, 0, "", ""},
      {"setOption", 5309, 8, 0, "", ""},
      {"export"},
      {"end"},
  };
  EXPECT_EQ(recorded, expected);
  EXPECT_TRUE(tempFiles().empty());  // the base file and every page are gone
}

TEST_F(Conversion, EveryConverterStatusHasItsResultCode) {
  struct Case {
    const char* what;
    Script script;
    int32_t result;
    size_t calls;  // how far the conversion went
  };
  const Case cases[] = {
      {"everything done, no pages", {}, 1, 9},
      {"begin gives the status 1: nothing was converted", {.begin = 1}, -7, 1},
      {"begin gives -2", {.begin = -2}, -8, 1},
      {"begin gives -4", {.begin = -4}, -4, 1},
      {"begin gives -5", {.begin = -5}, -7, 1},
      {"an option gives 0", {.optionStatus = {{5311, 0}}}, -7, 6},
      {"an option gives -2", {.optionStatus = {{5301, -2}}}, -8, 3},
      {"export gives -4", {.exportStatus = -4}, -4, 9},
      {"export gives -3", {.exportStatus = -3}, -7, 9},
      {"export gives 7", {.exportStatus = 7}, 0, 9},
      {"export fails after writing pages", {.exportStatus = -1, .pages = {tiffPage(kGrey), tiffPage(kRed)}}, -7, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    script(c.script);
    const Outcome outcome = run();
    EXPECT_EQ(outcome.result, c.result);
    const bool counted = c.result == 1;
    EXPECT_EQ(outcome.pages, counted ? 0 : -1);
    EXPECT_EQ(outcome.greyPages, counted ? 0 : -1);
    const auto recorded = calls();
    EXPECT_EQ(recorded.size(), c.calls);
    if (recorded.size() > 1) {
      EXPECT_EQ(recorded.back().function, "end");  // a handle is always ended
    }
    EXPECT_TRUE(tempFiles().empty());
  }
}

TEST_F(Conversion, AMissingConverterOrEntryPointAndAMissingInput) {
  script({});
  EXPECT_EQ(run("C:\\absent.ps").result, -8);
  EXPECT_TRUE(calls().empty());  // nothing is converted
  EXPECT_EQ(run("C:\\" + std::string(300, 'x') + ".ps").result, -8);  // too long to name, never cut

  installConverter(INCOMPLETE_CONVERTER_PATH);
  EXPECT_EQ(run().result, -11);
  FreeLibrary(fake_);
  fake_ = nullptr;
  std::ofstream(driveC() / "Windows" / "System32" / "pstotiff.dll") << "not a module";
  EXPECT_EQ(run().result, -11);
  EXPECT_TRUE(tempFiles().empty());
}

TEST_F(Conversion, APageTheImageLibraryCannotReadEndsInAnExceptionAfterTheCleanUp) {
  script({.pages = {tiffPage(kGrey), Bytes{'n', 'o', 't', ' ', 'a', ' ', 't', 'i', 'f', 'f'}, tiffPage(kRed)}});
  renderprobe::ConversionJob job;
  EXPECT_ANY_THROW(job.Run("C:\\job.ps"));
  EXPECT_EQ(job.GetPageCount(), 3);  // the page search had finished
  EXPECT_EQ(job.GetGreyPages(), -1);
  EXPECT_TRUE(tempFiles().empty());
}

TEST_F(Conversion, ATemporaryFolderWithoutRoomForATemporaryNameConvertsNothing) {
  script({});
  for (size_t length : {245u, 246u}) {
    const std::string folder = "C:\\" + std::string(length - 4, 't') + "\\";  // with its backslash
    ASSERT_EQ(folder.size(), length);
    platform::setSystemSetting("tempfolder", folder);
    const int32_t result = run().result;
    // 245 characters fit the buffer, but no temporary name fits after them.
    EXPECT_EQ(result, length == 246 ? 0 : -6) << length;
  }
  platform::setSystemSetting("tempfolder", "");
  EXPECT_TRUE(calls().empty());
}

}  // namespace
