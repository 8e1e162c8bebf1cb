// The well-known folders, under the machine root's drive C:.
#include <platform/machine_root.h>
#include <platform/paths.h>
#include <platform/text.h>
#include <shlobj.h>
#include <winerror.h>

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

namespace {

// Names the effective user. The entry's strings lie in the local buffer, so the name is converted
// before returning. "Default" serves when the user has no entry or the lookup fails.
std::u16string userName() {
  passwd entry{}, *found = nullptr;
  char buffer[4096];
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found) return platform::toUtf16(found->pw_name);
  return u"Default";
}

std::optional<std::u16string> folderOf(int csidl) {
  const bool wow64 = platform::processBitness() == 32;
  const std::u16string profile = u"C:\\Users\\" + userName();
  // Flag bits or'ed into the folder number are dropped, so they do not change which folder is
  // chosen.
  switch (csidl & ~CSIDL_FLAG_MASK) {
    case CSIDL_PROFILE:
      return profile;
    case CSIDL_PERSONAL:
      return profile + u"\\Documents";
    case CSIDL_APPDATA:
      return profile + u"\\AppData\\Roaming";
    case CSIDL_LOCAL_APPDATA:
      return profile + u"\\AppData\\Local";
    case CSIDL_COMMON_APPDATA:
      return u"C:\\ProgramData";
    case CSIDL_WINDOWS:
      return u"C:\\Windows";
    case CSIDL_SYSTEM:
      return u"C:\\Windows\\System32";
    case CSIDL_PROGRAM_FILES:  // a 32-bit program is shown the 32-bit folder
      return wow64 ? u"C:\\Program Files (x86)" : u"C:\\Program Files";
    case CSIDL_PROGRAM_FILESX86:
      return u"C:\\Program Files (x86)";
    case CSIDL_PROGRAM_FILES_COMMON:
      return wow64 ? u"C:\\Program Files (x86)\\Common Files" : u"C:\\Program Files\\Common Files";
    default:
      return std::nullopt;
  }
}

}  // namespace

HRESULT SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD dwFlags, LPWSTR pszPath) {
  // The current and the default path are both accepted and get the same answer.
  if (!pszPath || dwFlags > SHGFP_TYPE_DEFAULT) return E_INVALIDARG;
  const auto folder = folderOf(csidl);
  // The caller passes no buffer size; the buffer must hold MAX_PATH units, so at most 259 and a
  // NUL are written.
  if (!folder || folder->size() >= MAX_PATH) return E_INVALIDARG;
  // Every Windows installation has these folders: make sure ours does.
  if (auto host = platform::hostPath(*folder)) {
    std::error_code ec;
    // Folders that already exist are no error, so repeated calls succeed. On failure the caller's
    // buffer is still untouched.
    std::filesystem::create_directories(*host, ec);
    if (ec) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  }
  std::copy(folder->begin(), folder->end(), pszPath);
  pszPath[folder->size()] = 0;
  return S_OK;
}

// The last parameter, which asks for creation, has no effect: SHGetFolderPathW creates the folder
// either way.
BOOL SHGetSpecialFolderPathW(HWND hwnd, LPWSTR pszPath, int csidl, BOOL) {
  return SHGetFolderPathW(hwnd, csidl, nullptr, SHGFP_TYPE_CURRENT, pszPath) == S_OK ? TRUE : FALSE;
}
