// The command line and the environment variables of this process.
#include "command_line.h"
#include "process_internal.h"

#include <errhandlingapi.h>
#include <platform/paths.h>
#include <platform/text.h>
#include <processenv.h>
#include <shellapi.h>
#include <winbase.h>
#include <winerror.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>

extern char** environ;

namespace platform {
namespace {

std::mutex& environmentMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

// What the starting stand-in process passed, when it is meant for us.
std::optional<std::u16string> takeHandedCommandLine() {
  const char* value = std::getenv(kCommandLineVariable);
  if (!value) return std::nullopt;
  std::string text = value;
  unsetenv(kCommandLineVariable);
  const auto separator = text.find(';');
  if (separator == std::string::npos) return std::nullopt;
  if (text.substr(0, separator) != std::to_string(getppid())) return std::nullopt;
  return toUtf16(text.substr(separator + 1));
}

// For a program started from Linux: its arguments quoted by the Windows
// rules, behind its own Windows path.
std::u16string commandLineFromArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::u16string line;
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  bool first = true;
  for (size_t start = 0; start < all.size();) {
    const size_t end = all.find('\0', start);
    const std::string arg = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (first) {
      line = quoteArgument(ec ? toUtf16(arg) : windowsPath(exe));
      first = false;
    } else {
      line += u" " + quoteArgument(toUtf16(arg));
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return line;
}

// Taken before main(), before the program can start children of its own.
// (Nothing else may run this early: the machine root is not known yet.)
const std::optional<std::u16string> g_handedCommandLine = takeHandedCommandLine();

std::u16string& commandLine() {
  static std::u16string line = g_handedCommandLine ? *g_handedCommandLine : commandLineFromArguments();
  return line;
}

bool nameMatches(const char* entry, std::u16string_view name) {
  const char* equals = std::strchr(entry, '=');
  if (!equals || equals == entry) return false;
  return equalsNoCase(toUtf16(std::string_view(entry, equals - entry)), name);
}

// The entry of a name, compared without case; null when it is unset.
const char* findEntry(std::u16string_view name) {
  for (char** e = environ; e && *e; ++e)
    if (nameMatches(*e, name)) return *e;
  return nullptr;
}

bool validName(LPCWSTR name) {
  return name && *name && std::u16string_view(name).find(u'=') == std::u16string_view::npos;
}

}  // namespace

std::vector<std::string> environmentSnapshot() {
  std::lock_guard lock(environmentMutex());
  std::vector<std::string> entries;
  for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
  return entries;
}

}  // namespace platform

LPWSTR GetCommandLineW() { return platform::commandLine().data(); }

DWORD GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize) {
  if (!platform::validName(lpName)) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  std::u16string value;
  {
    std::lock_guard lock(platform::environmentMutex());
    const char* entry = platform::findEntry(lpName);
    if (!entry) {
      SetLastError(ERROR_ENVVAR_NOT_FOUND);
      return 0;
    }
    value = platform::toUtf16(std::strchr(entry, '=') + 1);
  }
  if (!lpBuffer || nSize <= value.size()) return static_cast<DWORD>(value.size() + 1);
  std::copy(value.begin(), value.end(), lpBuffer);
  lpBuffer[value.size()] = 0;
  SetLastError(ERROR_SUCCESS);  // an empty value returns 0 with no error
  return static_cast<DWORD>(value.size());
}

BOOL SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue) {
  if (!platform::validName(lpName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(platform::environmentMutex());
  // One variable per name whatever its case: drop other spellings first.
  while (const char* entry = platform::findEntry(lpName)) {
    const std::string existing(entry, std::strchr(entry, '=') - entry);
    unsetenv(existing.c_str());
  }
  if (!lpValue) return TRUE;
  if (setenv(platform::toUtf8(lpName).c_str(), platform::toUtf8(lpValue).c_str(), 1) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}

DWORD ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize) {
  if (!lpSrc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::u16string_view source(lpSrc);
  std::u16string out;
  for (size_t i = 0; i < source.size();) {
    const size_t close = source[i] == u'%' ? source.find(u'%', i + 1) : std::u16string_view::npos;
    if (close == std::u16string_view::npos || close == i + 1) {
      out += source[i++];
      continue;
    }
    const std::u16string name(source.substr(i + 1, close - i - 1));
    std::lock_guard lock(platform::environmentMutex());
    if (const char* entry = platform::findEntry(name)) {
      out += platform::toUtf16(std::strchr(entry, '=') + 1);
      i = close + 1;
    } else {
      out += source[i++];  // an unknown name stays as it is written
    }
  }
  const DWORD needed = static_cast<DWORD>(out.size() + 1);
  if (lpDst && nSize >= needed) {
    std::copy(out.begin(), out.end(), lpDst);
    lpDst[out.size()] = 0;
  }
  return needed;
}

LPWSTR* CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs) {
  if (!pNumArgs) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<std::u16string> args;
  if (!lpCmdLine || !*lpCmdLine) {
    // An empty line stands for the program alone.
    std::error_code ec;
    args.push_back(platform::windowsPath(std::filesystem::read_symlink("/proc/self/exe", ec)));
  } else {
    args = platform::splitCommandLine(lpCmdLine);
  }
  // One block: the pointer array, then the texts.
  size_t bytes = (args.size() + 1) * sizeof(LPWSTR);
  for (const auto& a : args) bytes += (a.size() + 1) * sizeof(WCHAR);
  auto* block = static_cast<LPWSTR*>(LocalAlloc(LMEM_FIXED, bytes));
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* text = reinterpret_cast<WCHAR*>(block + args.size() + 1);
  for (size_t i = 0; i < args.size(); ++i) {
    block[i] = text;
    text = std::copy(args[i].begin(), args[i].end(), text);
    *text++ = 0;
  }
  block[args.size()] = nullptr;
  *pNumArgs = static_cast<int>(args.size());
  return block;
}
