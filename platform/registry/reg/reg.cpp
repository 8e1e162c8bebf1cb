// reg.exe: the registry from the command line, as scripts use it.
//   reg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]
//   reg query KEY [/v NAME]
//   reg delete KEY [/v NAME] [/f]
// KEY begins with HKLM or HKCU. TYPE is REG_SZ (default), REG_EXPAND_SZ or
// REG_DWORD. Exit code 0 on success, 1 on failure.
#include <platform/text.h>
#include <winerror.h>
#include <winreg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Arguments {
  std::string command;
  HKEY root = nullptr;
  std::u16string path;
  // Tells /ve from no value flag at all, since `value` is empty in both cases.
  bool hasValue = false;
  std::u16string value;  // empty with /ve: the default value
  std::string type = "REG_SZ";
  std::string data;
};

int usage() {
  std::fprintf(stderr,
               "usage: reg add KEY [/v NAME | /ve] [/t REG_SZ|REG_EXPAND_SZ|REG_DWORD] [/d DATA] [/f]\n"
               "       reg query KEY [/v NAME]\n"
               "       reg delete KEY [/v NAME] [/f]\n");
  return 1;
}

// Splits at the first backslash: HKLM\Software\App gives the root HKLM and the path Software\App.
// A root name alone gives an empty path, which means the root key itself.
bool parseKey(const std::string& key, Arguments* a) {
  const size_t slash = key.find('\\');
  const std::string root = key.substr(0, slash);
  if (root == "HKLM" || root == "HKEY_LOCAL_MACHINE") a->root = HKEY_LOCAL_MACHINE;
  else if (root == "HKCU" || root == "HKEY_CURRENT_USER") a->root = HKEY_CURRENT_USER;
  else return false;
  a->path = slash == std::string::npos ? u"" : platform::toUtf16(key.substr(slash + 1));
  return true;
}

int fail(const char* what, LONG rc) {
  std::fprintf(stderr, "ERROR: %s failed (%ld)\n", what, static_cast<long>(rc));
  return 1;
}

// The key is opened, or created if it is not there, even when no value is given; type and data
// then go unused.
int add(const Arguments& a) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExW(a.root, a.path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr);
  if (rc != ERROR_SUCCESS) return fail("creating the key", rc);
  if (a.hasValue) {
    if (a.type == "REG_DWORD") {
      // Base 0 lets the prefix choose the base, so 16, 0x10 and 020 all store sixteen. Missing
      // data stores 0.
      const DWORD number = static_cast<DWORD>(std::strtoul(a.data.c_str(), nullptr, 0));
      rc = RegSetValueExW(key, a.value.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
    } else if (a.type == "REG_SZ" || a.type == "REG_EXPAND_SZ") {
      // The size is in bytes and counts the terminator: "abc" is 4 units, so 8 bytes.
      const std::u16string text = platform::toUtf16(a.data);
      rc = RegSetValueExW(key, a.value.c_str(), 0, a.type == "REG_SZ" ? REG_SZ : REG_EXPAND_SZ,
                          reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>((text.size() + 1) * 2));
    } else {
      RegCloseKey(key);
      return usage();
    }
  }
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? 0 : fail("writing the value", rc);
}

// With /v the values are still enumerated and the others skipped, so both forms print through the
// same code. Names are compared without regard to case, as the registry finds them.
int query(const Arguments& a) {
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExW(a.root, a.path.c_str(), 0, KEY_READ, &key);
  if (rc != ERROR_SUCCESS) return fail("opening the key", rc);
  BYTE data[4096];
  WCHAR name[256];
  for (DWORD i = 0;; ++i) {
    // The call overwrites both lengths with what it returned, so they are set anew on each turn.
    // The size offered is 2 bytes short of the buffer to leave room for a terminator.
    DWORD nameLength = 256, size = sizeof data - 2, type = 0;
    rc = RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &size);
    if (rc != ERROR_SUCCESS) break;
    const std::u16string valueName(name, nameLength);
    if (a.hasValue && !platform::equalsNoCase(valueName, a.value)) continue;
    std::string shown;
    if (type == REG_DWORD && size == 4) {
      DWORD number;
      // Copied out because a byte buffer need not be aligned for a DWORD.
      std::memcpy(&number, data, 4);
      shown = "REG_DWORD 0x" + [&] {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", number);
        return std::string(hex);
      }();
    } else {
      // A string may have been stored without its terminator, so one is added. At the largest
      // size, 4094, the zeros land in the buffer's last two bytes, 4094 and 4095.
      data[size] = data[size + 1] = 0;
      shown = std::string(type == REG_EXPAND_SZ ? "REG_EXPAND_SZ " : "REG_SZ ") +
              platform::toUtf8(reinterpret_cast<const char16_t*>(data));
    }
    std::printf("    %s    %s\n", platform::toUtf8(valueName).c_str(), shown.c_str());
  }
  RegCloseKey(key);
  return 0;
}

// With a value flag only that value goes and the key stays; without one the key goes with
// everything below it.
int remove(const Arguments& a) {
  LONG rc;
  if (a.hasValue) {
    HKEY key = nullptr;
    rc = RegOpenKeyExW(a.root, a.path.c_str(), 0, KEY_SET_VALUE, &key);
    if (rc != ERROR_SUCCESS) return fail("opening the key", rc);
    rc = RegDeleteValueW(key, a.value.c_str());
    RegCloseKey(key);
  } else {
    rc = RegDeleteTreeW(a.root, a.path.c_str());
  }
  return rc == ERROR_SUCCESS ? 0 : fail("deleting", rc);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  Arguments a;
  a.command = argv[1];
  if (!parseKey(argv[2], &a)) return usage();
  // A flag that takes an argument consumes it through ++i, so "/v /f" names a value "/f". When the
  // argument is missing, the flag falls through to the usage text. /f is accepted and changes
  // nothing, since no command here asks for confirmation.
  for (int i = 3; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "/v" && i + 1 < argc) {
      a.hasValue = true;
      a.value = platform::toUtf16(argv[++i]);
    } else if (flag == "/ve") {
      a.hasValue = true;
    } else if (flag == "/t" && i + 1 < argc) {
      a.type = argv[++i];
    } else if (flag == "/d" && i + 1 < argc) {
      a.data = argv[++i];
    } else if (flag != "/f") {
      return usage();
    }
  }
  if (a.command == "add") return add(a);
  if (a.command == "query") return query(a);
  if (a.command == "delete") return remove(a);
  return usage();
}
