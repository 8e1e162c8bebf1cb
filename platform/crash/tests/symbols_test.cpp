// The symbol handler and stack walks of dbghelp.dll.
#include <dbghelp.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

// Exported (the program is linked with its symbols exported) and kept out
// of line, so that frames and symbols name them.
namespace symtest {
__attribute__((noinline)) int namedFunction(int x) { return x * 3 + 1; }
__attribute__((noinline)) void captureHere(CONTEXT* context) {
  RtlCaptureContext(context);
  asm volatile("");  // no tail call: the capture's caller is this frame
}
__attribute__((noinline)) void callsCapture(CONTEXT* context) {
  captureHere(context);
  // Prevents a tail call here too; otherwise this frame would vanish and the stack walk test would
  // not find it at index 1.
  asm volatile("");
}
}  // namespace symtest

namespace {

const HANDLE kSelf = GetCurrentProcess();

// The allocation base of an address inside a loaded image is the base of that image. An address
// that cannot be queried gives 0.
DWORD64 moduleBaseOf(const void* address) {
  MEMORY_BASIC_INFORMATION info{};
  if (!VirtualQuery(address, &info, sizeof info)) return 0;
  return reinterpret_cast<DWORD64>(info.AllocationBase);
}

// The symbol header ends in a one-character name array that the handler writes past, so `name`
// must follow it directly to provide the room.
struct SymbolBuffer {
  IMAGEHLP_SYMBOL64 header;
  char name[200];
  SymbolBuffer() {
    // Clears the whole object, so it has to come before the two size fields are set.
    std::memset(this, 0, sizeof *this);
    header.SizeOfStruct = sizeof header;
    header.MaxNameLength = sizeof name;
  }
};

class Symbols : public testing::Test {
 protected:
  // FALSE means that the modules of the process are not loaded up front, so each test starts with
  // an empty module list.
  void SetUp() override { ASSERT_TRUE(SymInitialize(kSelf, nullptr, FALSE)); }
  void TearDown() override {
    // Ends the session so that the next test can initialise again. The options are process-wide
    // and one test changes them, so they are put back to their defaults as well.
    SymCleanup(kSelf);
    SymSetOptions(SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS);
  }
  // Finds the program's image through a function known to be in it. A second call in the same
  // session returns 0, because the module is already loaded.
  DWORD64 loadProgram() {
    return SymLoadModule64(kSelf, nullptr, "test image", nullptr,
                           moduleBaseOf(reinterpret_cast<const void*>(&symtest::namedFunction)), 0);
  }
};

// Uses no fixture on purpose: the first three failures depend on no symbol session being open for
// this process.
TEST(SymbolHandler, CallsOnAnUninitialisedOrForeignProcessFail) {
  IMAGEHLP_MODULE64 module{};
  module.SizeOfStruct = sizeof module;
  SymbolBuffer symbol;
  const auto address = reinterpret_cast<DWORD64>(&symtest::namedFunction);
  // The last error is cleared before each call, so that the code checked afterwards cannot be left
  // over from an earlier one.
  SetLastError(0);
  EXPECT_FALSE(SymGetModuleInfo64(kSelf, address, &module));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  SetLastError(0);
  EXPECT_FALSE(SymGetSymFromAddr64(kSelf, address, nullptr, &symbol.header));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  SetLastError(0);
  EXPECT_FALSE(SymCleanup(kSelf));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  SetLastError(0);
  EXPECT_FALSE(SymInitialize(reinterpret_cast<HANDLE>(0x4321), nullptr, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

TEST_F(Symbols, ModulesAreKnownOnlyOnceLoadedAndUntilUnloaded) {
  const auto address = reinterpret_cast<DWORD64>(&symtest::namedFunction);
  IMAGEHLP_MODULE64 module{};
  module.SizeOfStruct = sizeof module;
  SetLastError(0);
  EXPECT_FALSE(SymGetModuleInfo64(kSelf, address, &module));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(SymGetModuleBase64(kSelf, address), 0u);

  const DWORD64 base = loadProgram();
  ASSERT_NE(base, 0u);
  // A return of 0 means either failure or "already loaded", and only the last error tells them
  // apart. It is seeded with another code, so that ERROR_SUCCESS must come from the call itself.
  SetLastError(ERROR_INVALID_FUNCTION);
  EXPECT_EQ(loadProgram(), 0u);  // loaded already
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  SetLastError(0);
  EXPECT_EQ(SymLoadModule64(kSelf, nullptr, nullptr, nullptr, base + 0x10, 0), 0u);  // no image starts there
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

  EXPECT_EQ(SymGetModuleBase64(kSelf, address), base);
  ASSERT_TRUE(SymGetModuleInfo64(kSelf, address, &module));
  EXPECT_EQ(module.BaseOfImage, base);
  // The name passed to the load is used for the image and module names, while the loaded image
  // name still refers to the real program file.
  EXPECT_STREQ(module.ImageName, "test image");
  EXPECT_STREQ(module.ModuleName, "test image");
  EXPECT_NE(std::string(module.LoadedImageName).find("platform_crash_tests"), std::string::npos);
  EXPECT_GT(base + module.ImageSize, address);

  std::vector<DWORD64> listed;
  ASSERT_TRUE(SymEnumerateModules64(
      kSelf,
      [](PCSTR, DWORD64 b, PVOID list) {
        // A lambda without captures is needed to convert to the callback type, so the vector
        // travels through the user pointer. The result of the unload is also the callback's answer
        // on whether to go on enumerating.
        static_cast<std::vector<DWORD64>*>(list)->push_back(b);
        return SymUnloadModule64(kSelf, b);  // unloading from the callback is allowed
      },
      &listed));
  EXPECT_EQ(listed, std::vector<DWORD64>{base});
  EXPECT_EQ(SymGetModuleBase64(kSelf, address), 0u);
  SetLastError(0);
  // The callback has already unloaded the module, so a second unload must not find it.
  EXPECT_FALSE(SymUnloadModule64(kSelf, base));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(Symbols, SymbolsByAddressUndecoratedAsTheOptionsSay) {
  ASSERT_NE(loadProgram(), 0u);
  // Three bytes into the function: the lookup must return the start of the symbol and a
  // displacement of 3, not require an exact address.
  const auto address = reinterpret_cast<DWORD64>(&symtest::namedFunction) + 3;
  // The second set of options lacks SYMOPT_UNDNAME, so the same symbol must come back with its
  // decorated name.
  struct Case {
    DWORD options;
    const char* name;
  } cases[] = {
      {SYMOPT_UNDNAME, "symtest::namedFunction(int)"},
      {SYMOPT_PUBLICS_ONLY, "_ZN7symtest13namedFunctionEi"},
  };
  for (const auto& c : cases) {
    // SymSetOptions returns the options now in force, not the earlier ones.
    EXPECT_EQ(SymSetOptions(c.options), c.options);
    EXPECT_EQ(SymGetOptions(), c.options);
    SymbolBuffer symbol;
    DWORD64 displacement = 0;
    ASSERT_TRUE(SymGetSymFromAddr64(kSelf, address, &displacement, &symbol.header));
    EXPECT_STREQ(symbol.header.Name, c.name);
    EXPECT_EQ(displacement, 3u);
    EXPECT_EQ(symbol.header.Address, address - 3);
    EXPECT_GT(symbol.header.Size, 3u);
  }
  SymbolBuffer cut;
  // The limit counts the terminator, so 8 leaves seven characters, "_ZN7sym". The name is
  // decorated because the options of the last case above are still set.
  cut.header.MaxNameLength = 8;
  ASSERT_TRUE(SymGetSymFromAddr64(kSelf, address, nullptr, &cut.header));
  EXPECT_STREQ(cut.header.Name, "_ZN7sym");
  EXPECT_NE(SymFunctionTableAccess64(kSelf, address), nullptr);
}

TEST(UnDecorateSymbolName, UndecoratesCopiesOrFails) {
  // The length counts the terminator: with 8, "symtest::namedFunction(int)" is cut to the seven
  // characters of "symtest". A name that is not decorated, or does not parse as such, is copied
  // unchanged.
  struct Case {
    const char* name;
    DWORD length;
    DWORD flags;
    const char* text;  // null: fails
    DWORD error;
  } cases[] = {
      {"_ZN7symtest13namedFunctionEi", 100, UNDNAME_COMPLETE, "symtest::namedFunction(int)", 0},
      {"_ZN7symtest13namedFunctionEi", 8, UNDNAME_COMPLETE, "symtest", 0},
      {"main", 100, UNDNAME_COMPLETE, "main", 0},
      {"_Znot a name", 100, UNDNAME_COMPLETE, "_Znot a name", 0},
      {"main", 0, UNDNAME_COMPLETE, nullptr, ERROR_INVALID_PARAMETER},
      {nullptr, 100, UNDNAME_COMPLETE, nullptr, ERROR_INVALID_PARAMETER},
      {"main", 100, 0x1000, nullptr, ERROR_NOT_SUPPORTED},
  };
  for (const auto& c : cases) {
    char out[100] = {};
    SetLastError(0);
    const DWORD n = UnDecorateSymbolName(c.name, out, c.length, c.flags);
    if (c.text) {
      EXPECT_STREQ(out, c.text);
      // The return value leaves out the terminator, so the cut name above gives 7.
      EXPECT_EQ(n, std::strlen(c.text));
    } else {
      EXPECT_EQ(n, 0u);
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
}

TEST_F(Symbols, StackWalkGivesTheCapturedFramesAskingForEachModule) {
  CONTEXT context;
  symtest::callsCapture(&context);
  EXPECT_EQ(context.ContextFlags, static_cast<DWORD>(CONTEXT_CONTROL | CONTEXT_INTEGER));
  // At least captureHere, callsCapture and this test body must have been captured.
  ASSERT_GE(context.LinuxFrameCount, 3u);
  EXPECT_EQ(context.Rip, context.LinuxFramePc[0]);

  // Static because the lambda below must convert to a plain function pointer and so cannot capture
  // a local. Clearing it keeps a repeated run of the test correct.
  static std::vector<DWORD64> asked;
  asked.clear();
  // Loads the module of an address the first time it is asked for. The fixture loads none, so the
  // symbol lookups in the loop depend on this callback having run for the frame.
  auto moduleBase = [](HANDLE process, DWORD64 address) -> DWORD64 {
    asked.push_back(address);
    const DWORD64 known = SymGetModuleBase64(process, address);
    if (known) return known;
    return SymLoadModule64(process, nullptr, nullptr, nullptr, moduleBaseOf(reinterpret_cast<void*>(address)), 0);
  };

  STACKFRAME64 frame{};
  frame.AddrPC = {context.Rip, 0, AddrModeFlat};
  frame.AddrFrame = {context.Rbp, 0, AddrModeFlat};
  frame.AddrStack = {context.Rsp, 0, AddrModeFlat};
  std::vector<std::string> names;
  // Each successful call moves `frame` one step outwards, and a false result ends the walk.
  while (StackWalk64(IMAGE_FILE_MACHINE_AMD64, kSelf, GetCurrentThread(), &frame, &context, nullptr,
                     SymFunctionTableAccess64, moduleBase, nullptr)) {
    EXPECT_NE(frame.AddrPC.Offset, 0u);
    SymbolBuffer symbol;
    // A frame without a symbol still adds an empty name, so that the number of names equals the
    // number of frames.
    names.push_back(SymGetSymFromAddr64(kSelf, frame.AddrPC.Offset, nullptr, &symbol.header) ? symbol.header.Name
                                                                                              : "");
    // Only the innermost frame is compared with the stack pointer held in the context.
    if (names.size() == 1) {
      EXPECT_EQ(frame.AddrStack.Offset, context.Rsp);
    }
  }
  ASSERT_EQ(names.size(), context.LinuxFrameCount);
  // The base is asked for exactly once per frame, even when an earlier frame has already loaded
  // the same module.
  EXPECT_EQ(asked.size(), names.size());
  EXPECT_EQ(names[0], "symtest::captureHere(_CONTEXT*)");
  EXPECT_EQ(names[1], "symtest::callsCapture(_CONTEXT*)");

  // Rewinds the walk that has just run to its end, so that the failures below come from the
  // machine type and not from a lack of frames.
  context.LinuxNextFrame = 0;
  for (DWORD machine : {IMAGE_FILE_MACHINE_I386, 0}) {
    SetLastError(0);
    EXPECT_FALSE(StackWalk64(machine, kSelf, GetCurrentThread(), &frame, &context, nullptr, nullptr, nullptr,
                             nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  }
  SetLastError(0);
  EXPECT_FALSE(StackWalk64(IMAGE_FILE_MACHINE_AMD64, kSelf, GetCurrentThread(), &frame, nullptr, nullptr, nullptr,
                           nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
