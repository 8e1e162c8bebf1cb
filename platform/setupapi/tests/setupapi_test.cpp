// INF files read through SetupAPI: syntax, strings by the thread's locale,
// both encodings, appended files and the buffer-size protocol.
#include <errhandlingapi.h>
#include <gtest/gtest.h>
#include <handleapi.h>
#include <platform/paths.h>
#include <setupapi.h>
#include <winerror.h>
#include <winnls.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_machine_root.h"

namespace {

// The odd entries each feed a test: a comma inside a quoted key, a continued line, one section
// spelled two ways, doubled quotes and percent signs. The strings stand last, after the lines that
// use them, and exist for one language besides the default.
constexpr char kPrinterInf[] =
    "; a printer INF\r\n"
    "[Version]\r\n"
    "Signature=\"$Windows NT$\"\r\n"
    "Class=Printer\r\n"
    "LayoutFile=layout.inf\r\n"
    "\r\n"
    "[Manufacturer]\r\n"
    "%Maker% = Models, NTx86, NTamd64 ; decorations\r\n"
    "\r\n"
    "[models.NTamd64]\r\n"
    "\"Laser, 5\" = Install5, HWID_5\r\n"
    "%Model6% = Install6, \\\r\n"
    "   HWID_6\r\n"
    "[Install5]\r\n"
    "CopyFiles=@laser5.dll, Common\r\n"
    "[Common]\r\n"
    "common.ini\r\n"
    "\"say \"\"hi\"\"\", 100%%\r\n"
    "[MODELS.ntamd64]\r\n"
    "Late = Install7\r\n"
    "[Strings]\r\n"
    "Maker=\"Example Corp\"\r\n"
    "Model6=\"Laser 6\"\r\n"
    "[Strings.0c0a]\r\n"
    "Maker=\"Ejemplo S.A.\"\r\n"
    "Model6=\"Láser 6\"\r\n";

// The printer INF lacks this section, so finding it proves that the layout file was appended.
constexpr char kLayoutInf[] =
    "[SourceDisksNames]\r\n"
    "1 = \"Disk 1\",,,\r\n";

// Returns the Windows path, as the calls under test want it, though the file is written through
// the host path. The name is widened character by character, so it has to be ASCII.
std::u16string write(const std::string& name, const std::string& bytes) {
  const std::u16string path = u"C:\\inf\\" + std::u16string(name.begin(), name.end());
  const auto host = *platform::hostPath(path);
  std::filesystem::create_directories(host.parent_path());
  std::ofstream(host, std::ios::binary) << bytes;
  return path;
}

// The text as UTF-16LE with its byte-order mark.
std::string utf16File(const std::u16string& text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    // Low byte first: U+00E1 is written as E1 00.
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

std::u16string field(INFCONTEXT& context, DWORD index) {
  // Zeroed, so a failed call returns empty text and the test goes on with the failure noted.
  WCHAR text[256] = {};
  DWORD required = 0;
  EXPECT_TRUE(SetupGetStringFieldW(&context, index, text, 256, &required)) << index;
  return text;
}

// Both files are written anew before each test, so no test depends on what another left behind.
class Inf : public ::testing::Test {
 protected:
  void SetUp() override {
    write("layout.inf", kLayoutInf);
    path_ = write("printer.inf", kPrinterInf);
  }
  void TearDown() override {
    // A test that opens its handles itself leaves inf_ invalid, and there is nothing to close.
    if (inf_ != INVALID_HANDLE_VALUE) SetupCloseInfFile(inf_);
  }
  void open(const std::u16string& path) {
    // The style demands a Signature in [Version], so each file opened this way needs one.
    inf_ = SetupOpenInfFileW(path.c_str(), nullptr, INF_STYLE_WIN4, nullptr);
    // A failed ASSERT leaves this helper only; the calling test runs on with the invalid handle.
    ASSERT_NE(inf_, INVALID_HANDLE_VALUE) << std::hex << GetLastError();
  }

  std::u16string path_;
  HINF inf_ = INVALID_HANDLE_VALUE;
};

TEST_F(Inf, LinesFieldsQuotesCommentsAndContinuations) {
  open(path_);
  INFCONTEXT line{};
  ASSERT_TRUE(SetupFindFirstLineW(inf_, u"MANUFACTURER", nullptr, &line));
  // The key is %Maker% in the file, so this also shows that tokens are replaced in keys.
  EXPECT_EQ(field(line, 0), u"Example Corp");
  EXPECT_EQ(SetupGetFieldCount(&line), 3u);
  EXPECT_EQ(field(line, 3), u"NTamd64");  // the comment is cut

  // Sections of one name are one; quotes keep commas; a continued line is one.
  EXPECT_EQ(SetupGetLineCountW(inf_, u"Models.NTAMD64"), 3);
  // The key is compared after its quotes are gone, with its comma kept and case ignored.
  ASSERT_TRUE(SetupFindFirstLineW(inf_, u"models.ntamd64", u"laser, 5", &line));
  EXPECT_EQ(field(line, 1), u"Install5");
  // One context serves as input and output, so the search must be done with the old position
  // before it writes the new one.
  ASSERT_TRUE(SetupFindNextLine(&line, &line));
  EXPECT_EQ(field(line, 0), u"Laser 6");
  EXPECT_EQ(field(line, 2), u"HWID_6");
  // Lines count from 0. Index 2 is the one from the second spelling of the section, behind the two
  // of the first.
  ASSERT_TRUE(SetupGetLineByIndexW(inf_, u"models.ntamd64", 2, &line));
  EXPECT_EQ(field(line, 0), u"Late");

  // A line without key: its first value is field 0 and field 1.
  ASSERT_TRUE(SetupGetLineByIndexW(inf_, u"Common", 1, &line));
  EXPECT_EQ(field(line, 0), u"say \"hi\"");
  EXPECT_EQ(field(line, 1), u"say \"hi\"");
  EXPECT_EQ(field(line, 2), u"100%");
  WCHAR text[8];
  // The line has two values, so field 3 does not exist; the error is about the index and not the
  // small buffer.
  EXPECT_FALSE(SetupGetStringFieldW(&line, 3, text, 8, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  ASSERT_TRUE(SetupFindFirstLineW(inf_, u"Install5", u"copyfiles", &line));
  EXPECT_EQ(field(line, 1), u"@laser5.dll");
}

TEST_F(Inf, TextCallsFollowTheBufferSizeProtocol) {
  open(path_);
  INFCONTEXT line{};
  ASSERT_TRUE(SetupFindFirstLineW(inf_, u"Install5", u"CopyFiles", &line));
  DWORD required = 0;
  EXPECT_TRUE(SetupGetStringFieldW(&line, 1, nullptr, 0, &required));
  EXPECT_EQ(required, 12u);  // "@laser5.dll" and its terminator
  // One short of the 12 needed: the text would fit, its terminator would not.
  WCHAR small[11];
  // Cleared so that the error checked next can only come from the call under test.
  SetLastError(0);
  EXPECT_FALSE(SetupGetStringFieldW(&line, 1, small, 11, &required));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(required, 12u);
  WCHAR text[64];
  ASSERT_TRUE(SetupGetLineTextW(nullptr, inf_, u"Install5", u"CopyFiles", text, 64, &required));
  // The blank after the comma in the file is gone, since fields are trimmed before they are
  // joined.
  EXPECT_EQ(std::u16string(text), u"@laser5.dll,Common");
  EXPECT_FALSE(SetupGetLineTextW(nullptr, inf_, u"Install5", u"CopyFiles", text, 5, &required));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // 11 characters, a comma and 6 more make 18, and the terminator 19.
  EXPECT_EQ(required, 19u);
}

TEST_F(Inf, StringsComeFromTheSectionOfTheThreadsLocale) {
  // Only 0x0c0a has a strings section of its own; the other two fall back to [Strings].
  struct Case {
    LCID locale;
    const char16_t* maker;
  } cases[] = {{0x0c0a, u"Ejemplo S.A."}, {0x0409, u"Example Corp"}, {0x0407, u"Example Corp"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    ASSERT_TRUE(SetThreadLocale(c.locale));
    EXPECT_EQ(GetThreadLocale(), c.locale);
    // Opened again for each locale, because tokens are replaced while the file is read; a handle
    // opened earlier would keep its old texts.
    HINF inf = SetupOpenInfFileW(path_.c_str(), nullptr, INF_STYLE_WIN4, nullptr);
    ASSERT_NE(inf, INVALID_HANDLE_VALUE);
    INFCONTEXT line{};
    ASSERT_TRUE(SetupFindFirstLineW(inf, u"Manufacturer", nullptr, &line));
    EXPECT_EQ(field(line, 0), c.maker);
    SetupCloseInfFile(inf);
  }
  // The loop leaves the thread at 0x0407, which has no strings section here, so a later test on
  // this thread still gets the default texts.
  EXPECT_FALSE(SetThreadLocale(0x7777));
}

TEST_F(Inf, AUtf16FileReadsAsTheAnsiOne) {
  // The accented letters lie above 0x7F, where a sign-extended byte would spoil the decoded
  // character.
  const std::u16string text = u"[Version]\r\nSignature=\"$CHICAGO$\"\r\n[Models]\r\n\"Láser ünd Co\" = Install\r\n";
  open(write("wide.inf", utf16File(text)));
  INFCONTEXT line{};
  ASSERT_TRUE(SetupFindFirstLineW(inf_, u"Models", nullptr, &line));
  EXPECT_EQ(field(line, 0), u"Láser ünd Co");
}

TEST_F(Inf, AppendedFilesJoinTheOpenOne) {
  open(path_);
  // The section is missing at first, so the count of 1 below can only come from the appended file.
  EXPECT_EQ(SetupGetLineCountW(inf_, u"SourceDisksNames"), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SECTION_NOT_FOUND));
  ASSERT_TRUE(SetupOpenAppendInfFileW(nullptr, inf_, nullptr));  // the LayoutFile of [Version]
  EXPECT_EQ(SetupGetLineCountW(inf_, u"SourceDisksNames"), 1);
  ASSERT_TRUE(SetupOpenAppendInfFileW(write("more.inf", "[Common]\r\nextra.dll\r\n").c_str(), inf_, nullptr));
  // Two lines from the printer INF and one from the new file, joined because the section names
  // match.
  EXPECT_EQ(SetupGetLineCountW(inf_, u"Common"), 3);
  EXPECT_FALSE(SetupOpenAppendInfFileW(u"C:\\inf\\none.inf", inf_, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Inf, FilesThatCannotBeReadFailWithTheirErrors) {
  struct Case {
    std::u16string path;
    DWORD error;
    UINT line;
  } cases[] = {
      {u"C:\\inf\\missing.inf", ERROR_FILE_NOT_FOUND, 0},
      {write("unsigned.inf", "[Version]\r\nClass=Printer\r\n"), static_cast<DWORD>(ERROR_WRONG_INF_STYLE), 0},
      {write("nosection.inf", "\r\nkey=value\r\n[Version]\r\nSignature=$Windows NT$\r\n"),
       static_cast<DWORD>(ERROR_EXPECTED_SECTION_NAME), 2},
      {write("badsection.inf", "[Version]\r\nSignature=$Windows NT$\r\n[Broken\r\n"),
       static_cast<DWORD>(ERROR_GENERAL_SYNTAX), 3},
  };
  for (const auto& c : cases) {
    UINT errorLine = 0;
    SetLastError(0);
    EXPECT_EQ(SetupOpenInfFileW(c.path.c_str(), nullptr, INF_STYLE_WIN4, &errorLine), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(errorLine, c.line);
  }
  open(path_);
  INFCONTEXT line{};
  // A missing key in a section that exists and a missing section give different errors.
  EXPECT_FALSE(SetupFindFirstLineW(inf_, u"Version", u"DriverVer", &line));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LINE_NOT_FOUND));
  EXPECT_FALSE(SetupFindFirstLineW(inf_, u"Nowhere", nullptr, &line));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SECTION_NOT_FOUND));
}

}  // namespace
