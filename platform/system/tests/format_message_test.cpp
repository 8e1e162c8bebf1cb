/*
 * Checks the system error texts that FormatMessage gives: their wording and line end, the returned
 * length, caller-owned and allocated buffers, inserts, and the error codes of refused calls.
 * Lookups through narrowMessage also compare the returned count with the length of the string, so
 * each of them tests both.
 */
#include <errhandlingapi.h>
#include <gtest/gtest.h>
#include <winbase.h>
#include <winerror.h>

#include <string>

namespace {

// With inserts ignored, %1 stays in the text and no arguments are needed. Without that flag a text
// with inserts needs arguments, or the call fails.
constexpr DWORD kSystem = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

std::string narrowMessage(DWORD code, DWORD flags = kSystem, void* args = nullptr) {
  char buffer[512] = {};
  const DWORD n = FormatMessageA(flags, nullptr, code, 0, buffer, sizeof buffer, args);
  // The count leaves out the NUL. A failed call returns 0, which matches the zeroed buffer as long
  // as nothing was written.
  EXPECT_EQ(n, std::char_traits<char>::length(buffer));
  return n ? buffer : "<none>";
}

TEST(FormatMessage, SystemTextsEndWithTheirLineEnd) {
  const std::pair<DWORD, const char*> cases[] = {
      {ERROR_SUCCESS, "The operation completed successfully.\r\n"},
      {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
      {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
      {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small.\r\n"},
      {ERROR_NONE_MAPPED, "No mapping between account names and security IDs was done.\r\n"},
      {ERROR_PIPE_BUSY, "All pipe instances are busy.\r\n"},
      {0x80070005, "Access is denied.\r\n"},  // an HRESULT of the Win32 facility
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(narrowMessage(code), text) << code;

  WCHAR wide[128];
  // 17 characters of text plus CR and LF make 19.
  EXPECT_EQ(FormatMessageW(kSystem, nullptr, ERROR_ACCESS_DENIED, 0, wide, 128, nullptr), 19u);
  EXPECT_EQ(std::u16string(wide), u"Access is denied.\r\n");
  // The widest line width drops the line end.
  EXPECT_EQ(narrowMessage(ERROR_ACCESS_DENIED, kSystem | FORMAT_MESSAGE_MAX_WIDTH_MASK), "Access is denied.");
}

TEST(FormatMessage, AllocatedBufferIsFreedWithLocalFree) {
  LPSTR text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer parameter takes the address of a pointer, hence
  // the cast of &text. The size is then only a minimum, so 0 will do, and the caller owns the
  // block.
  const DWORD n = FormatMessageA(kSystem | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, ERROR_FILE_NOT_FOUND, 0,
                                 reinterpret_cast<LPSTR>(&text), 0, nullptr);
  ASSERT_EQ(n, 44u);
  EXPECT_STREQ(text, "The system cannot find the file specified.\r\n");
  // LocalFree returns null on success and the handle on failure.
  EXPECT_EQ(LocalFree(text), nullptr);

  LPWSTR wide = nullptr;
  ASSERT_EQ(FormatMessageW(kSystem | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, ERROR_ACCESS_DENIED, 0,
                           reinterpret_cast<LPWSTR>(&wide), 0, nullptr),
            19u);
  EXPECT_EQ(std::u16string(wide), u"Access is denied.\r\n");
  LocalFree(wide);
}

TEST(FormatMessage, InsertsAndErrors) {
  const char* args[] = {"C:\\x.exe"};
  // The first array element takes the place of %1. The same code without arguments, next, keeps
  // the marker as it is.
  EXPECT_EQ(narrowMessage(ERROR_BAD_EXE_FORMAT, FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY, args),
            "C:\\x.exe is not a valid Win32 application.\r\n");
  EXPECT_EQ(narrowMessage(ERROR_BAD_EXE_FORMAT), "%1 is not a valid Win32 application.\r\n");

  char buffer[64];
  struct Case {
    DWORD flags, code, size, error;
  };
  const Case cases[] = {
      {kSystem, 0x1234567, 64, ERROR_MR_MID_NOT_FOUND},
      {kSystem, ERROR_ACCESS_DENIED, 19, ERROR_INSUFFICIENT_BUFFER},  // no room for the NUL
      {FORMAT_MESSAGE_FROM_SYSTEM, ERROR_BAD_EXE_FORMAT, 64, ERROR_INVALID_PARAMETER},  // inserts, no arguments
  };
  for (const auto& c : cases) {
    // Cleared in each round, so an error left by the previous case cannot pass for this one.
    SetLastError(0);
    EXPECT_EQ(FormatMessageA(c.flags, nullptr, c.code, 0, buffer, c.size, nullptr), 0u) << c.code;
    EXPECT_EQ(GetLastError(), c.error) << c.code;
  }
}

}  // namespace
