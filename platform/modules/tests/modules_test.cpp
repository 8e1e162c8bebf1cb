/*
 * Loads real modules through the Windows loader functions and checks search order, exports, string
 * tables, file names, DllMain calls and version blocks. Most tests load a module, use its handle
 * and free it again, as the handle's reference count outlives a single test in the same process.
 * Some also put files into the machine root, such as a module copied to System32, the DllMain log
 * and its refusal marker. They count on those files being absent at the start.
 */
#include <gtest/gtest.h>
#include <platform/paths.h>
#include <platform/system_settings.h>
#include <platform/text.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <vector>
#include <fstream>
#include <string>

namespace {

// A host path set by the build. Tests turn it into a Windows path before giving it to the Windows
// functions.
const std::filesystem::path kSample = SAMPLE_MODULE_FILE;

TEST(Modules, LoadsFromTheProgramsFolderAndFindsExportsByNameOrdinalAndDecoratedName) {
  HMODULE module = LoadLibraryW(u"sample_module.dll");
  ASSERT_NE(module, nullptr);
  using Answer = int (*)();
  using Multiply = int (*)(int, int);
  auto byName = reinterpret_cast<Answer>(GetProcAddress(module, "sampleAnswer"));
  // MAKEINTRESOURCEA puts the number where the name pointer would be. Ordinal 2 is the same
  // function as "sampleAnswer", while ordinal 1 is a different one.
  auto byOrdinal = reinterpret_cast<Answer>(GetProcAddress(module, MAKEINTRESOURCEA(2)));
  auto ordinalOnly = reinterpret_cast<Answer>(GetProcAddress(module, MAKEINTRESOURCEA(1)));
  // Names are compared as whole strings, so the underscore and "@8" are part of what is looked up.
  auto decorated = reinterpret_cast<Multiply>(GetProcAddress(module, "_decorated@8"));
  // Checked before the calls below, which would jump to null.
  ASSERT_TRUE(byName && byOrdinal && ordinalOnly && decorated);
  EXPECT_EQ(byName(), 42);
  EXPECT_EQ(byOrdinal, byName);
  EXPECT_EQ(ordinalOnly(), 1);
  EXPECT_EQ(decorated(6, 7), 42);
  // An unknown name, an unused ordinal, and a function that exists elsewhere. dlsym on a handle
  // also searches the module's dependencies, so GetProcAddress drops a symbol whose address lies
  // in another file.
  for (LPCSTR missing : std::initializer_list<LPCSTR>{"noSuchExport", MAKEINTRESOURCEA(3), "dlsym"}) {
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(module, missing), nullptr);  // nor what its dependencies export
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  }
  // The lookup ignores case and takes no reference, so the single FreeLibrary below still balances
  // the load.
  EXPECT_EQ(GetModuleHandleW(u"SAMPLE_MODULE.DLL"), module);
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(Modules, StringResourcesFollowTheSizeProtocol) {
  HMODULE module = LoadLibraryW(u"sample_module.dll");
  ASSERT_NE(module, nullptr);
  // Guard units past the size given must stay as they were.
  char16_t buffer[8];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  // A size of 4 leaves room for 3 characters and the terminator: "Seven" becomes "Sev", the
  // terminator goes to index 3, and index 4 keeps its guard.
  EXPECT_EQ(LoadStringW(module, 7, buffer, 4), 3);
  // Built with an explicit length, as the text contains a zero that would otherwise end it.
  EXPECT_EQ(std::u16string(buffer, 5), std::u16string(u"Sev\0#", 5));
  EXPECT_EQ(LoadStringW(module, 7, buffer, 8), 5);
  EXPECT_EQ(std::u16string(buffer), u"Seven");
  const char16_t* text = nullptr;
  // With size 0 the function stores a pointer to the resource text in place of copying it, so the
  // address of `text` is passed as the buffer. The result is the length of that text, here 4.
  EXPECT_EQ(LoadStringW(module, 65535, reinterpret_cast<LPWSTR>(&text), 0), 4);
  EXPECT_EQ(std::u16string(text, 4), u"Last");
  SetLastError(0);
  // The module has a table but no string 8, which gives a different error from a module without a
  // table, tested next.
  EXPECT_EQ(LoadStringW(module, 8, buffer, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  // The test program itself declares no strings.
  SetLastError(0);
  EXPECT_EQ(LoadStringW(nullptr, 7, buffer, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));

  const auto path = platform::windowsPath(kSample);
  std::vector<BYTE> block(GetFileVersionInfoSizeW(path.c_str(), nullptr));
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(block.size()), block.data()));
  WORD* translation = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
  // The length is in bytes: two WORDs, the language 0x0407 and the code page 1200.
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0407);
  EXPECT_EQ(translation[1], 1200);
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(Modules, EachModuleOfAProcessAnswersFromItsOwnStringTable) {
  // Both modules are loaded together and both define string 7, so the answer must depend on the
  // handle and not on which table was registered first.
  HMODULE sample = LoadLibraryW(u"sample_module.dll");
  HMODULE second = LoadLibraryW(u"second_strings_module.dll");
  ASSERT_TRUE(sample && second);
  char16_t buffer[16];
  EXPECT_EQ(LoadStringW(sample, 7, buffer, 16), 5);
  EXPECT_EQ(std::u16string(buffer), u"Seven");
  EXPECT_EQ(LoadStringW(second, 7, buffer, 16), 6);
  EXPECT_EQ(std::u16string(buffer), u"Sieben");
  SetLastError(0);
  EXPECT_EQ(LoadStringW(sample, 9, buffer, 16), 0);  // the other module's string is not this one's
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  // Neither table is the program's.
  SetLastError(0);
  EXPECT_EQ(LoadStringW(nullptr, 7, buffer, 16), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
  // A module unloaded takes its table with it; the other keeps answering.
  EXPECT_TRUE(FreeLibrary(sample));
  EXPECT_EQ(LoadStringW(second, 9, buffer, 16), 4);
  EXPECT_EQ(std::u16string(buffer), u"Neun");
  // Loading the module again must register its table again.
  sample = LoadLibraryW(u"sample_module.dll");
  ASSERT_NE(sample, nullptr);
  EXPECT_EQ(LoadStringW(sample, 7, buffer, 16), 5);
  EXPECT_EQ(std::u16string(buffer), u"Seven");
  EXPECT_TRUE(FreeLibrary(sample));
  EXPECT_TRUE(FreeLibrary(second));
}

TEST(Modules, SearchesTheSystemFolderThenTakesPathsAsGiven) {
  // Gives the system folder a module that the program's folder does not hold. copy_file throws if
  // the target already exists.
  std::filesystem::copy_file(kSample, *platform::hostPath(u"C:\\Windows\\System32\\systemonly.dll"));
  HMODULE system = LoadLibraryW(u"systemonly");  // ".dll" is implied
  EXPECT_NE(system, nullptr);
  EXPECT_NE(LoadLibraryExW(u"systemonly.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
  SetLastError(0);
  // The same name loads elsewhere in these tests because the program's folder is searched first;
  // the flag leaves that folder out.
  EXPECT_EQ(LoadLibraryExW(u"sample_module.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

  // A name with a folder skips the search and is taken as a path.
  HMODULE full = LoadLibraryW(platform::windowsPath(kSample).c_str());
  EXPECT_NE(full, nullptr);
  // The bare name fails after the folder search, the full path after a look at that one place.
  // Both give the same error.
  for (const char16_t* missing : {u"nowhere.dll", u"C:\\Windows\\nowhere.dll"}) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(missing), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  }
  // Any regular file that is not a shared object serves here: the search finds it and dlopen
  // refuses it, so the error is ERROR_BAD_EXE_FORMAT and not ERROR_MOD_NOT_FOUND.
  std::filesystem::copy_file("/proc/self/cmdline", *platform::hostPath(u"C:\\Windows\\System32\\junk.dll"));
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA("junk.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
  FreeLibrary(system);
  FreeLibrary(full);
}

TEST(Modules, WindowsOwnModulesLoadByNameInAnyCase) {
  // "dbghelp" has no dot in it, so ".dll" is added before names are compared.
  for (const char16_t* name : {u"DBGHELP.DLL", u"dbghelp", u"nlsdl.dll"}) {
    HMODULE module = LoadLibraryW(name);
    ASSERT_NE(module, nullptr) << platform::toUtf8(name);
    FreeLibrary(module);
  }
  HMODULE debugHelp = LoadLibraryW(u"DbgHelp.dll");
  EXPECT_NE(GetProcAddress(debugHelp, "MiniDumpWriteDump"), nullptr);
  FreeLibrary(debugHelp);
}

TEST(Modules, TheProcessStatisticsLibraryExportsByOrdinalOnlyAndReportsFailure) {
  HMODULE module = LoadLibraryW(u"pstat.dll");
  ASSERT_NE(module, nullptr);
  using Statistics = BOOL(WINAPI*)(DWORD, LPCWSTR, DWORD*, DWORD*, DWORD*, DWORD*);
  auto statistics = reinterpret_cast<Statistics>(GetProcAddress(module, MAKEINTRESOURCEA(1)));
  ASSERT_NE(statistics, nullptr);
  // Filled with 7 so that the zeros checked below must come from the call.
  DWORD values[4] = {7, 7, 7, 7};
  EXPECT_FALSE(statistics(GetCurrentProcessId(), u"", &values[0], &values[1], &values[2], &values[3]));
  for (DWORD value : values) EXPECT_EQ(value, 0u);
  // Null outputs are skipped, and the result is still failure.
  EXPECT_FALSE(statistics(0, u"any.exe", nullptr, nullptr, nullptr, nullptr));
  SetLastError(0);
  // A miss by ordinal ends with the export table; dlsym is tried for names only.
  EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(2)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(Modules, ModuleFileNameFollowsTheBufferProtocol) {
  const std::u16string program = platform::windowsPath(std::filesystem::read_symlink("/proc/self/exe"));
  ASSERT_EQ(program.substr(0, 3), u"Z:\\");
  WCHAR buffer[MAX_PATH * 4];
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4), program.size());
  EXPECT_EQ(std::u16string(buffer), program);
  // A null handle and the program's own handle must name the same file.
  EXPECT_EQ(GetModuleFileNameW(GetModuleHandleW(nullptr), buffer, MAX_PATH * 4), program.size());

  const DWORD small = 5;
  SetLastError(0);
  // A path that does not fit is cut to size - 1 characters plus a terminator, and the size itself
  // is returned: 5 here, with 4 characters in the buffer.
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, small), small);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::u16string(buffer), program.substr(0, small - 1));

  // The return value equals the full path length, just as it would on success, so the last error
  // alone tells that the path was cut.
  const auto exact = static_cast<DWORD>(program.size());  // no room for the terminator
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, exact), exact);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  char narrow[MAX_PATH * 4];
  // The narrow form counts UTF-8 bytes, which can be more than the UTF-16 units of the same path.
  EXPECT_EQ(GetModuleFileNameA(nullptr, narrow, sizeof narrow), platform::toUtf8(program).size());
}

TEST(Modules, AModuleKnowsItsOwnPath) {
  HMODULE module = LoadLibraryW(u"sample_module.dll");
  ASSERT_NE(module, nullptr);
  using OwnPath = DWORD (*)(WCHAR*, DWORD);
  auto ownPath = reinterpret_cast<OwnPath>(GetProcAddress(module, "sampleOwnPath"));
  ASSERT_NE(ownPath, nullptr);
  WCHAR buffer[MAX_PATH * 4];
  const DWORD length = ownPath(buffer, MAX_PATH * 4);
  // The module asks for its path from inside, and must get its own file and not the program's.
  EXPECT_EQ(std::u16string(buffer, length), platform::windowsPath(kSample));
  WCHAR viaHandle[MAX_PATH * 4];
  EXPECT_EQ(GetModuleFileNameW(module, viaHandle, MAX_PATH * 4), length);
  FreeLibrary(module);
}

// The reasons DllMain was called with so far, in order.
std::string dllMainCalls() {
  // DllMain writes one line per call, 1 for attach and 0 for detach, so "10" is a load followed by
  // its free. A log that does not exist yet gives an empty string.
  std::ifstream log(*platform::hostPath(u"C:\\dllmain.log"));
  std::string calls, line;
  while (std::getline(log, line)) calls += line;
  return calls;
}

TEST(Modules, DllMainHearsOfTheFirstLoadAndTheLastFreeAndCanRefuseTheLoad) {
  HMODULE first = LoadLibraryW(u"dllmain_module.dll");
  ASSERT_NE(first, nullptr);
  // Raises the count to 2 without another attach; the first FreeLibrary below brings it back to 1,
  // so no detach follows.
  HMODULE second = LoadLibraryW(u"dllmain_module.dll");
  EXPECT_EQ(second, first);
  EXPECT_EQ(dllMainCalls(), "1");  // one attach for both loads
  EXPECT_NE(GetModuleHandleW(u"sample_module.dll"), nullptr);  // loaded by the attach
  EXPECT_TRUE(FreeLibrary(second));
  EXPECT_EQ(dllMainCalls(), "1");
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_EQ(dllMainCalls(), "10");  // detach with the last reference
  EXPECT_EQ(GetModuleHandleW(u"sample_module.dll"), nullptr);  // freed by the detach

  // The temporary stream creates an empty file. DllMain checks only that it exists.
  std::ofstream(*platform::hostPath(u"C:\\refuse-attach"));
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(u"dllmain_module.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
  // The calls so far are attach, detach and the refused attach, which is logged before DllMain
  // looks for the marker.
  EXPECT_EQ(dllMainCalls(), "101");  // a refused attach gets no detach
  EXPECT_EQ(GetModuleHandleW(u"dllmain_module.dll"), nullptr);  // and the module is gone
}

TEST(Versions, AFileWithADeclaredVersionGivesItAndOthersHaveNone) {
  const auto path = platform::windowsPath(kSample);
  // Starts at 1 so that the 0 expected below must have been written by the call.
  DWORD handle = 1;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  ASSERT_GT(size, 0u);
  EXPECT_EQ(handle, 0u);
  std::vector<BYTE> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", reinterpret_cast<LPVOID*>(&fixed), &length));
  EXPECT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, static_cast<DWORD>(VS_FFI_SIGNATURE));
  // Each DWORD packs two parts, the higher one in the upper 16 bits: 5 and 2 here, 0 and 117
  // below, so the version is 5.2.0.117.
  EXPECT_EQ(fixed->dwFileVersionMS, (5u << 16) | 2u);
  EXPECT_EQ(fixed->dwFileVersionLS, (0u << 16) | 117u);
  // The path names language 0409 with code page 04b0 (1200), while the sample declares language
  // 0407.
  EXPECT_FALSE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\FileVersion",
                              reinterpret_cast<LPVOID*>(&fixed), &length));

  // A file that exists without a version block and a file that does not exist must fail with
  // different codes.
  struct Case {
    std::u16string path;
    DWORD error;
  } cases[] = {
      {platform::windowsPath(std::filesystem::read_symlink("/proc/self/exe")), ERROR_RESOURCE_TYPE_NOT_FOUND},
      {u"C:\\no\\such.dll", ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(GetFileVersionInfoSizeW(c.path.c_str(), &handle), 0u);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST(Versions, WindowsOwnModulesCarryTheConfiguredVersion) {
  // Set before the queries, since the expected numbers come from it: 6 and 1 fill the upper DWORD,
  // 7601 the high half of the lower one, and the missing fourth part is 0.
  platform::setSystemSetting("version", "6.1.7601");
  // A bare name, the same in capitals and the full system path must all reach the same module.
  for (const char16_t* name : {u"kernel32.dll", u"KERNEL32.DLL", u"C:\\Windows\\System32\\kernel32.dll"}) {
    const DWORD size = GetFileVersionInfoSizeW(name, nullptr);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(name, 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", reinterpret_cast<LPVOID*>(&fixed), &length));
    EXPECT_EQ(fixed->dwProductVersionMS, (6u << 16) | 1u);
    EXPECT_EQ(fixed->dwFileVersionLS, 7601u << 16);
  }
  // Only the system folder holds them.
  SetLastError(0);
  EXPECT_EQ(GetFileVersionInfoSizeW(u"C:\\Temp\\kernel32.dll", nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
