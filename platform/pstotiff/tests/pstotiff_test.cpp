// The converter module as a program binds it: by its decorated names, one
// conversion per handle, real PostScript rendered to TIFF pages.
#include <gtest/gtest.h>
#include <windows.h>

#include <platform/paths.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "support/postscript_document.h"

namespace {

namespace fs = std::filesystem;

using Begin = LONG(WINAPI*)();
using SetOption = LONG(WINAPI*)(LONG, LONG, LONG, LONG, LPCSTR, LPCSTR);
using GetOption = LONG(WINAPI*)(LONG, LONG, LONG*, LONG*, LPSTR, LONG);
using Export = LONG(WINAPI*)(LONG);
using End = LONG(WINAPI*)(LONG);

// Widens the path byte by byte, which is right for ASCII only, and dereferences the result
// unchecked, so the path must be one that maps to the host.
fs::path host(const std::string& windowsPath) {
  return *platform::hostPath(std::u16string(windowsPath.begin(), windowsPath.end()));
}

// Loads the module afresh for each test and binds its five exports by decorated name, so the tests
// go through the same calling convention and argument widths as an outside program. The helpers
// write inputs and inspect results directly on the host's file system.
class Converter : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryW(u"pstotiff.dll");
    ASSERT_NE(module_, nullptr);
    begin_ = reinterpret_cast<Begin>(GetProcAddress(module_, "_oakBegin@0"));
    set_ = reinterpret_cast<SetOption>(GetProcAddress(module_, "_oakSetOption@24"));
    get_ = reinterpret_cast<GetOption>(GetProcAddress(module_, "_oakGetOption@24"));
    export_ = reinterpret_cast<Export>(GetProcAddress(module_, "_oakExport@4"));
    end_ = reinterpret_cast<End>(GetProcAddress(module_, "_oakEnd@4"));
    // A name that is not exported comes back as null; stopping here keeps a test from calling
    // through it.
    ASSERT_TRUE(begin_ && set_ && get_ && export_ && end_);
    // An export needs the output's folder to exist already, as the converter does not create it.
    fs::create_directories(host("C:\\work"));
  }
  void TearDown() override { FreeLibrary(module_); }

  void write(const std::string& windowsPath, const std::string& content) {
    std::ofstream(host(windowsPath), std::ios::binary) << content;
  }

  // One conversion with the options a caller sets; the status of the export.
  LONG convert(const std::string& input, const std::string& output, LONG filePerPage = 1) {
    const LONG handle = begin_();
    // Failed statuses are -5 to 0 and 1 means done, so a real handle must lie above 1.
    EXPECT_GT(handle, 1);
    EXPECT_EQ(set_(handle, 5301, 0, 0, input.c_str(), ""), 1);
    EXPECT_EQ(set_(handle, 5302, 0, 0, output.c_str(), ""), 1);
    EXPECT_EQ(set_(handle, 5310, 72, 72, "", ""), 1);
    EXPECT_EQ(set_(handle, 5311, 5, 0, "", ""), 1);
    EXPECT_EQ(set_(handle, 5312, filePerPage, 0, "", ""), 1);
    EXPECT_EQ(set_(handle, 5309, 8, 0, "", ""), 1);
    // The status is held back and not judged here, so the conversion is ended even when the export
    // fails and each test can expect its own result.
    const LONG status = export_(handle);
    EXPECT_EQ(end_(handle), 1);
    return status;
  }

  // Bare names in a sorted set, so the order in which the folder is listed does not matter to a
  // comparison.
  static std::set<std::string> filesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
  }

  // Accepts the TIFF signature in either byte order. The lengths are given because the signatures
  // contain a zero byte, at which a plain C string would end. A file shorter than four bytes
  // leaves zeros in the buffer and does not match.
  static bool isTiff(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    return std::string(magic, 4) == std::string("II*\0", 4) || std::string(magic, 4) == std::string("MM\0*", 4);
  }

  HMODULE module_ = nullptr;
  Begin begin_ = nullptr;
  SetOption set_ = nullptr;
  GetOption get_ = nullptr;
  Export export_ = nullptr;
  End end_ = nullptr;
};

TEST_F(Converter, WritesOneTiffFilePerPageBesideTheBaseFile) {
  using namespace testsupport;
  write("C:\\work\\job.ps", postScriptDocument({greyPage(), colourPage(), greyPageWithATint()}));
  // The base file is created empty beforehand so that its size can show afterwards that the pages
  // went beside it and not into it.
  write("C:\\work\\Kbc1A2B.tmp", "");
  EXPECT_EQ(convert("C:\\work\\job.ps", "C:\\work\\Kbc1A2B.tmp"), 1);
  // The whole folder is compared, so a missing page, a surplus page or a leftover temporary file
  // would each fail the test.
  EXPECT_EQ(filesIn(host("C:\\work")), (std::set<std::string>{"job.ps", "Kbc1A2B.tmp", "Kbc1A2B0001.tmp",
                                                               "Kbc1A2B0002.tmp", "Kbc1A2B0003.tmp"}));
  for (const char* page : {"Kbc1A2B0001.tmp", "Kbc1A2B0002.tmp", "Kbc1A2B0003.tmp"})
    EXPECT_TRUE(isTiff(host("C:\\work\\") / page)) << page;
  EXPECT_EQ(fs::file_size(host("C:\\work\\Kbc1A2B.tmp")), 0u);  // the base file is left as it was

  // Without one file per page, every page goes into the base file.
  write("C:\\work\\Kbc9.tmp", "");
  EXPECT_EQ(convert("C:\\work\\job.ps", "C:\\work\\Kbc9.tmp", 0), 1);
  EXPECT_TRUE(isTiff(host("C:\\work\\Kbc9.tmp")));
  EXPECT_FALSE(fs::exists(host("C:\\work\\Kbc90001.tmp")));
}

TEST_F(Converter, StatusesOfHandlesOptionsAndInputs) {
  const LONG handle = begin_();
  ASSERT_GT(handle, 1);
  EXPECT_NE(begin_(), handle);  // every conversion its own handle
  struct Case {
    const char* what;
    LONG id, value1, value2;
    LONG status;
  } cases[] = {
      {"an unknown option", 5399, 0, 0, 0},       {"8 bits", 5309, 8, 0, 1},
      {"16 bits", 5309, 16, 0, 1},                {"12 bits", 5309, 12, 0, -3},
      {"a resolution of 0", 5310, 0, 72, -3},     {"LZW", 5311, 5, 0, 1},
      {"an unknown compression", 5311, 7, 0, -3}, {"one file per page", 5312, 1, 0, 1},
      {"a page flag of 2", 5312, 2, 0, -3},
  };
  // The cases run in order on one handle and leave their accepted values behind. The refused
  // resolution of 0 by 72 must change nothing, which the later reading of 72 by 72 confirms.
  for (const auto& c : cases) EXPECT_EQ(set_(handle, c.id, c.value1, c.value2, "", ""), c.status) << c.what;

  LONG value1 = 0, value2 = 0;
  char text[16] = {};
  EXPECT_EQ(set_(handle, 5301, 0, 0, "C:\\work\\in.ps", ""), 1);
  EXPECT_EQ(get_(handle, 5301, &value1, &value2, text, sizeof text), 1);
  EXPECT_STREQ(text, "C:\\work\\in.ps");
  // The path has 13 characters and needs 14 bytes with its terminator, so a size of 13 is the
  // largest that must still be refused.
  EXPECT_EQ(get_(handle, 5301, nullptr, nullptr, text, 13), -3);  // no room for the terminator
  // With no text buffer the size is not looked at, so 0 is accepted here.
  EXPECT_EQ(get_(handle, 5310, &value1, &value2, nullptr, 0), 1);
  EXPECT_EQ(std::make_pair(value1, value2), std::make_pair(LONG{72}, LONG{72}));

  // The input is set but its file is not written yet; -3 and not -2 shows that unset paths are
  // reported before the file is looked for.
  EXPECT_EQ(export_(handle), -3);  // no output file yet
  EXPECT_EQ(set_(handle, 5302, 0, 0, "C:\\work\\out.tmp", ""), 1);
  EXPECT_EQ(export_(handle), -2);  // no such input
  EXPECT_EQ(set_(handle, 5302, 0, 0, "C:\\missing\\out.tmp", ""), 1);
  // The input must exist from here on, or the export would stop at -2 before it reached the
  // missing output folder.
  write("C:\\work\\in.ps", testsupport::postScriptDocument({testsupport::greyPage()}));
  EXPECT_EQ(export_(handle), -5);  // nowhere to write
  write("C:\\work\\broken.ps", "%!PS-Adobe-3.0\nundefined-operator-here\nshowpage\n");
  EXPECT_EQ(set_(handle, 5301, 0, 0, "C:\\work\\broken.ps", ""), 1);
  EXPECT_EQ(set_(handle, 5302, 0, 0, "C:\\work\\out.tmp", ""), 1);
  EXPECT_EQ(export_(handle), -4);  // the PostScript fails

  EXPECT_EQ(end_(handle), 1);
  // A braced list is evaluated from left to right, so the second end comes first; all four calls
  // must refuse the handle.
  for (LONG status : {end_(handle), export_(handle), set_(handle, 5309, 8, 0, "", ""),
                      get_(handle, 5309, &value1, nullptr, nullptr, 0)})
    EXPECT_EQ(status, -1);  // the handle is gone
}

}  // namespace
