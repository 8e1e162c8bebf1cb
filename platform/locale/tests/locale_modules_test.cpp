// Nlsdl.dll and locale6.dll as a program finds them by name, their
// functions reached by ordinal and by name.
#include <windows.h>

#include "locale_settings_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A module loaded by its bare name, as a program loads it.
class Module {
 public:
  // A failed load leaves a null handle instead of throwing, so tests check loaded() first.
  // Functions obtained from a Module may be called only while it lives, as the destructor frees
  // the library.
  explicit Module(const char16_t* name) : module_(LoadLibraryW(name)) {}
  ~Module() {
    if (module_) FreeLibrary(module_);
  }
  // A copy would free the same handle a second time.
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  bool loaded() const { return module_ != nullptr; }

  template <typename Function>
  Function* byOrdinal(WORD ordinal) const {
    // The ordinal travels in the place of the name pointer, which is how GetProcAddress tells the
    // two apart. A failed lookup stays null through the casts, so callers can test for it.
    const FARPROC address = GetProcAddress(module_, MAKEINTRESOURCEA(ordinal));
    return reinterpret_cast<Function*>(reinterpret_cast<void (*)()>(address));
  }
  template <typename Function>
  Function* byName(const char* name) const {
    return reinterpret_cast<Function*>(reinterpret_cast<void (*)()>(GetProcAddress(module_, name)));
  }

 private:
  HMODULE module_;
};

using DownlevelFunction = int(LCID, LPWSTR, int, DWORD);
using GetLocaleFunction = int(LPWSTR, LPDWORD);
using GetLocaleByLcidFunction = int(LCID, LPWSTR, LPDWORD);

class DownlevelModule : public LocaleSettingsTest {};

// "de-DE" has five units and its terminator makes six, so a capacity of 6 is exactly enough and 5
// fails.
TEST_F(DownlevelModule, ConvertsWithTheSizeProtocolOfTheSystem) {
  Module nlsdl(u"Nlsdl.dll");
  ASSERT_TRUE(nlsdl.loaded()) << GetLastError();
  auto* convert = nlsdl.byName<DownlevelFunction>("DownlevelLCIDToLocaleName");
  ASSERT_NE(convert, nullptr);
  // Equal addresses show that ordinal 1 and the name export the same function.
  EXPECT_EQ(nlsdl.byOrdinal<DownlevelFunction>(1), convert);

  EXPECT_EQ(convert(0x0407, nullptr, 0, 0), 6);
  WCHAR name[6];
  EXPECT_EQ(convert(0x0407, name, 6, 0), 6);
  EXPECT_EQ(std::u16string(name), u"de-DE");

  SetLastError(0);
  EXPECT_EQ(convert(0x0407, name, 5, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // 0x0499 lies between two rows of the table and is no bare primary language, so neither lookup
  // finds it.
  EXPECT_EQ(convert(0x0499, nullptr, 0, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

class ModernLocaleModule : public LocaleSettingsTest {
 protected:
  // Loaded before the test body writes its settings; this works because the locale is read at each
  // call, not at load time.
  Module module_{u"locale6.dll"};
};

// The UI language is set to a different locale, so the test would fail if getLocale followed it
// instead of the system locale.
TEST_F(ModernLocaleModule, NamesTheSystemLocale) {
  writeSettings("SystemLocale=de-DE\nUILanguage=fr-FR\n");
  ASSERT_TRUE(module_.loaded()) << GetLastError();
  auto* getLocale = module_.byOrdinal<GetLocaleFunction>(1);
  ASSERT_NE(getLocale, nullptr);
  EXPECT_EQ(module_.byName<GetLocaleFunction>("getLocale"), getLocale);

  WCHAR buffer[512];
  DWORD size = sizeof buffer;
  EXPECT_EQ(getLocale(buffer, &size), 0);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(std::u16string(buffer), u"de-DE");
}

// Sizes are in bytes and include the terminator: "es-ES_tradnl" has 12 units, so 13 units of two
// bytes make 26.
TEST_F(ModernLocaleModule, SizeProtocolInBytes) {
  ASSERT_TRUE(module_.loaded()) << GetLastError();
  auto* byLcid = module_.byOrdinal<GetLocaleByLcidFunction>(2);
  ASSERT_NE(byLcid, nullptr);
  EXPECT_EQ(module_.byName<GetLocaleByLcidFunction>("getLocaleByLCID"), byLcid);

  const struct {
    LCID lcid;
    DWORD sizeIn;
    int status;
    DWORD sizeOut;
    const char16_t* buffer;
  } cases[] = {
      {0x0411, 12, 0, 12, u"ja-JP"},      // exactly the need
      {0x0411, 11, 1, 12, u"??????"},     // one byte short: untouched
      {0x0411, 0, 1, 12, u"??????"},
      {0x040A, 1024, 0, 26, u"es-ES_tradnl"},
      {LOCALE_INVARIANT, 1024, 0, 2, u""},
      {0x0499, 1024, -1, 0, u"??????"},   // no name for it
  };
  for (const auto& c : cases) {
    WCHAR buffer[512] = {};
    std::fill(buffer, buffer + 6, u'?');
    DWORD size = c.sizeIn;
    EXPECT_EQ(byLcid(c.lcid, buffer, &size), c.status) << std::hex << c.lcid << " " << std::dec << c.sizeIn;
    EXPECT_EQ(size, c.sizeOut) << std::hex << c.lcid;
    EXPECT_EQ(std::u16string(buffer), c.buffer) << std::hex << c.lcid;
  }

  // The size the short call reported is enough the second time.
  WCHAR buffer[6];
  DWORD size = 11;
  ASSERT_EQ(byLcid(0x0411, buffer, &size), 1);
  // Passes size on unchanged from the call before, which raised it from 11 to 12, the full size of
  // the buffer.
  EXPECT_EQ(byLcid(0x0411, buffer, &size), 0);
  EXPECT_EQ(std::u16string(buffer), u"ja-JP");
}

}  // namespace
