/*
 * Calls the two exports of the locale library on a simulated machine whose Windows version,
 * service pack and system locale come from settings. The fixture sets up a system that the library
 * serves; the version test then replaces those settings case by case. The tests check the status,
 * the size handed back and whether the buffer was touched, and last that both functions can be
 * found by ordinal.
 */
#include "locale_exports.h"

#include <platform/machine_root.h>
#include <libloaderapi.h>
#include <platform/system_settings.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

class LocaleLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // XP with service pack 2, the lowest system served. On any other the library would answer -1
    // before it looked at the locale or the size.
    runOn("5.1.2600", "2.0");
    std::ofstream(platform::stateFolder("system") / "locale") << "SystemLocale=de-DE\n";
  }

  // Takes effect on the next call, because the library asks for the version each time and keeps no
  // answer.
  static void runOn(const char* version, const char* servicePack) {
    platform::setSystemSetting("version", version);
    platform::setSystemSetting("servicepack", servicePack);
  }

  struct Answer {
    int status;
    DWORD size;
    std::u16string buffer;
  };

  // One call with a buffer of `size` bytes prefilled with '?', so that an
  // untouched buffer shows.
  static Answer byLcid(LCID lcid, DWORD size) {
    // 512 units are 1024 bytes, the largest size a test passes.
    WCHAR buffer[512];
    std::fill(std::begin(buffer), std::end(buffer), u'?');
    // Ends the string when the library writes nothing; without it, reading the untouched buffer
    // would run past its end.
    buffer[511] = u'\0';
    const int status = getLocaleByLCID(lcid, buffer, &size);
    // Eight characters are enough to tell the cases apart: an untouched buffer gives eight
    // question marks, and a longer name is cut, so es-ES_tradnl appears as es-ES_tr.
    return {status, size, std::u16string(buffer).substr(0, 8)};
  }
};

TEST_F(LocaleLibrary, NamesTheSystemLocale) {
  WCHAR buffer[512];
  DWORD size = 1024;
  EXPECT_EQ(getLocale(buffer, &size), 0);
  // Five characters of two bytes and a two-byte terminator: 2 x 5 + 2 = 12.
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(std::u16string(buffer), u"de-DE");
}

// The size handed back is the need, not what was passed in: 1024, 12, 11 and 0 all come back as 12
// for ja-JP. The cut name es-ES_tradnl has 12 characters, hence 26. The invariant locale has an
// empty name but still a terminator, so it succeeds with 2 bytes, while an unknown locale has no
// name at all and gives -1 with size 0.
TEST_F(LocaleLibrary, SizeProtocol) {
  const struct {
    LCID lcid;
    DWORD sizeIn;
    int status;
    DWORD sizeOut;
    const char16_t* buffer;
  } cases[] = {
      {0x0411, 1024, 0, 12, u"ja-JP"},
      {0x0411, 12, 0, 12, u"ja-JP"},        // exactly the need
      {0x0411, 11, 1, 12, u"????????"},     // one byte short: untouched
      {0x0411, 0, 1, 12, u"????????"},
      {0x040A, 1024, 0, 26, u"es-ES_tr"},
      {LOCALE_INVARIANT, 1024, 0, 2, u""},  // a locale whose name is empty
      {0x0499, 1024, -1, 0, u"????????"},   // no such locale
  };
  for (const auto& c : cases) {
    const Answer answer = byLcid(c.lcid, c.sizeIn);
    EXPECT_EQ(answer.status, c.status) << std::hex << c.lcid << std::dec << " size " << c.sizeIn;
    EXPECT_EQ(answer.size, c.sizeOut) << std::hex << c.lcid << std::dec << " size " << c.sizeIn;
    EXPECT_EQ(answer.buffer, c.buffer) << std::hex << c.lcid << std::dec << " size " << c.sizeIn;
  }
}

TEST_F(LocaleLibrary, TheSizeOfAShortCallIsEnoughTheNextTime) {
  // Six units are exactly the 12 bytes needed for ja-JP with its terminator.
  WCHAR buffer[6];
  DWORD size = 11;
  ASSERT_EQ(getLocaleByLCID(0x0411, buffer, &size), 1);
  // The size variable is passed on as the first call left it: 11 went in and 12 came out, which
  // now fits.
  ASSERT_EQ(getLocaleByLCID(0x0411, buffer, &size), 0);
  EXPECT_EQ(std::u16string(buffer), u"ja-JP");
}

TEST_F(LocaleLibrary, ServesOnlyXpWithServicePackTwoOrLater) {
  const struct {
    const char* version;
    const char* servicePack;
    int status;
  } cases[] = {
      {"5.1.2600", "2.0", 0},
      {"5.1.2600", "3.0", 0},
      {"5.1.2600", "1.0", -1},
      {"5.2.3790", "2.0", -1},
      {"6.1.7601", "1.0", -1},
      {"10.0.19045", "0.0", -1},
  };
  for (const auto& c : cases) {
    runOn(c.version, c.servicePack);
    const Answer answer = byLcid(0x0407, 1024);
    EXPECT_EQ(answer.status, c.status) << c.version << " SP " << c.servicePack;
    // A refused system must also set the size to 0 and leave the buffer alone, so that a caller
    // cannot take old content for a name.
    if (c.status == -1) {
      EXPECT_EQ(answer.size, 0u) << c.version << " SP " << c.servicePack;
      EXPECT_EQ(answer.buffer, u"????????") << c.version << " SP " << c.servicePack;
    }
    WCHAR buffer[512];
    DWORD size = 1024;
    // The default-locale export has to pass the same version check as the one with a given locale.
    EXPECT_EQ(getLocale(buffer, &size), c.status) << c.version << " SP " << c.servicePack;
  }
}

TEST_F(LocaleLibrary, ExportsBothByOrdinal) {
  HMODULE library = nullptr;
  // Finds the module by an address inside it, so the test needs no file name. The reference count
  // stays unchanged, so there is nothing to free.
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCWSTR>(&getLocale), &library));
  EXPECT_EQ(reinterpret_cast<const void*>(GetProcAddress(library, MAKEINTRESOURCEA(1))),
            reinterpret_cast<const void*>(&getLocale));
  EXPECT_EQ(reinterpret_cast<const void*>(GetProcAddress(library, "getLocale")), reinterpret_cast<const void*>(&getLocale));
  EXPECT_EQ(reinterpret_cast<const void*>(GetProcAddress(library, MAKEINTRESOURCEA(2))),
            reinterpret_cast<const void*>(&getLocaleByLCID));
  // There is no third export.
  EXPECT_EQ(GetProcAddress(library, MAKEINTRESOURCEA(3)), nullptr);
}

}  // namespace
