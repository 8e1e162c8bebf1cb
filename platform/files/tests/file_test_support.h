// Small helpers for the file tests: write and read whole files through the
// Windows calls, and pin a failure's last error.
#pragma once

#include <windows.h>

#include <string>

namespace filetest {

inline HANDLE open(const std::u16string& path, DWORD access, DWORD share, DWORD disposition) {
  return CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

inline bool writeFile(const std::u16string& path, const std::string& bytes) {
  HANDLE h = open(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(h);
  return ok && written == bytes.size();
}

inline std::string readFile(const std::u16string& path) {
  HANDLE h = open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return "<cannot open>";
  std::string out;
  char buffer[256];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
  CloseHandle(h);
  return out;
}

}  // namespace filetest

// A call that must fail with `error` as its last error.
#define EXPECT_FAILS_WITH(call, error)                                 \
  do {                                                                 \
    SetLastError(0);                                                   \
    EXPECT_FALSE(call);                                                \
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(error)) << #call;     \
  } while (0)
