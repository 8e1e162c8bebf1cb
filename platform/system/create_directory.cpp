// SHCreateDirectoryExW: a folder and every missing parent, with the shell's
// result codes.
#include <platform/paths.h>
#include <platform/text.h>
#include <shlobj.h>
#include <winerror.h>

#include <filesystem>

namespace {

bool isAbsoluteWindowsPath(std::u16string_view path) {
  // The separator is required: "C:\x" and "C:/x" pass, while "C:x" depends on the drive's current
  // folder and is refused.
  const bool drive = path.size() >= 3 && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/');
  const bool unc = path.size() >= 2 && path[0] == u'\\' && path[1] == u'\\';
  return drive || unc;
}

}  // namespace

int SHCreateDirectoryExW(HWND, LPCWSTR pszPath, const struct _SECURITY_ATTRIBUTES*) {
  if (!pszPath) return ERROR_BAD_PATHNAME;
  const std::u16string_view path(pszPath, platform::wideLength(pszPath));
  if (!isAbsoluteWindowsPath(path)) return ERROR_BAD_PATHNAME;
  // MAX_PATH (260) includes the NUL, so 259 characters is the longest path accepted.
  if (path.size() >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
  auto host = platform::hostPath(path);
  if (!host) return ERROR_BAD_PATHNAME;
  std::error_code error;
  // A missing path makes both tests below false, so control falls through to the creation.
  const auto status = std::filesystem::status(*host, error);
  if (std::filesystem::is_directory(status)) return ERROR_ALREADY_EXISTS;
  if (std::filesystem::exists(status)) return ERROR_FILE_EXISTS;
  // This call resets `error`, so what is left from the status query cannot be mistaken for a
  // failed creation.
  std::filesystem::create_directories(*host, error);
  if (!error) return ERROR_SUCCESS;
  if (error == std::errc::permission_denied || error == std::errc::read_only_file_system) return ERROR_ACCESS_DENIED;
  return ERROR_PATH_NOT_FOUND;
}
