#include "common/stack_trace.h"

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <string_view>
#include <type_traits>

namespace velmora::logging {
namespace {

constexpr int kMaxWalkSteps = 127;
// The constructor's frame and the two above it: on the logging path the
// line formatter and the logger, which say nothing about who logged.
constexpr int kSkippedFrames = 3;
constexpr DWORD kMaxSymbolName = 500;
// The frames RtlCaptureContext gives are those of this build's machine.
constexpr DWORD kMachineType = IMAGE_FILE_MACHINE_AMD64;

constexpr const char* sourceFileName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

DbgHelp::StackDumpException stackDumpError(int line, std::string message) {
  const DWORD error = GetLastError();
  return {sourceFileName(__FILE__), line, std::move(message), error};
}

std::string describe(const char* what, const DbgHelp::StackDumpException& e) {
  return std::string(what) + e.file + "(" + std::to_string(e.line) + "): " + e.message +
         ", GetLastError == " + std::to_string(e.lastError) + "\n";
}

// The instance whose walk is running: the walk's callbacks take no context
// of their own. Set and cleared with the instance's lock held.
DbgHelp* g_walking = nullptr;

// Tells the walk the base of the module at an address, loading the module
// into the library first when it does not know it yet.
DWORD64 CALLBACK moduleBaseForWalk(HANDLE process, DWORD64 address) {
  DbgHelp& help = *g_walking;
  if (const DWORD64 base = help.SymGetModuleBase64(process, address)) return base;
  MEMORY_BASIC_INFORMATION region{};
  if (!VirtualQuery(reinterpret_cast<LPCVOID>(address), &region, sizeof region) || !region.AllocationBase) return 0;
  char file[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(static_cast<HMODULE>(region.AllocationBase), file, MAX_PATH);
  const bool known = length > 0 && length < MAX_PATH;  // a cut name would be another file's
  const auto base = reinterpret_cast<DWORD64>(region.AllocationBase);
  help.SymLoadModule64(process, nullptr, known ? file : nullptr, nullptr, base, 0);
  return base;
}

}  // namespace

// ---- DbgHelp ----------------------------------------------------------------

std::shared_ptr<DbgHelp> DbgHelp::instance() {
  static std::mutex lock;
  static std::condition_variable ended;
  static std::weak_ptr<DbgHelp> shared;
  static bool alive = false;  // an instance exists, its last reference perhaps gone already
  std::unique_lock guard(lock);
  // The last reference ends the library's handling of the process, which
  // every instance shares: a new instance waits until the old one has ended
  // it, or the old one would end it under the new one's feet.
  for (;;) {
    if (auto existing = shared.lock()) return existing;
    if (!alive) break;
    ended.wait(guard);
  }
  std::shared_ptr<DbgHelp> created(new DbgHelp(GetCurrentProcess()), [](DbgHelp* help) {
    delete help;
    {
      std::lock_guard destroyed(lock);
      alive = false;
    }
    ended.notify_all();
  });
  alive = true;
  shared = created;
  return created;
}

DbgHelp::DbgHelp(HANDLE process) : process_(process) {
  if (!process_) throw stackDumpError(__LINE__, "DbgHelp: invalid process handle passed");
  library_ = LoadLibraryW(u"dbghelp.dll");
  if (!library_) throw stackDumpError(__LINE__, "DbgHelp: Failed to load dbgHelp.dll");
  try {
    bindEntryPoints();
  } catch (...) {
    FreeLibrary(library_);
    throw;
  }
  if (!SymInitialize(process_, nullptr, FALSE)) {
    auto error = stackDumpError(__LINE__, "DbgHelp: Failed to initialize");
    FreeLibrary(library_);
    throw error;
  }
  // Names are undecorated when printed, so that a failed undecoration
  // still shows the stored name.
  SymSetOptions((SymGetOptions() & ~static_cast<DWORD>(SYMOPT_UNDNAME)) | SYMOPT_PUBLICS_ONLY);
}

void DbgHelp::bindEntryPoints() {
  auto bind = [this](auto& entryPoint, const char* name) {
    const FARPROC address = GetProcAddress(library_, name);
    if (!address) throw stackDumpError(__LINE__, std::string("Function not found in dbghelp.dll: ") + name);
    entryPoint = reinterpret_cast<std::remove_reference_t<decltype(entryPoint)>>(address);
  };
#define BIND_ENTRY_POINT(name) bind(name, #name)
  BIND_ENTRY_POINT(SymGetModuleInfo64);
  BIND_ENTRY_POINT(SymLoadModule64);
  BIND_ENTRY_POINT(SymInitialize);
  BIND_ENTRY_POINT(SymUnloadModule64);
  BIND_ENTRY_POINT(SymEnumerateModules64);
  BIND_ENTRY_POINT(SymCleanup);
  BIND_ENTRY_POINT(SymFunctionTableAccess64);
  BIND_ENTRY_POINT(SymGetModuleBase64);
  BIND_ENTRY_POINT(SymGetSymFromAddr64);
  BIND_ENTRY_POINT(SymSetOptions);
  BIND_ENTRY_POINT(SymGetOptions);
  BIND_ENTRY_POINT(UnDecorateSymbolName);
  BIND_ENTRY_POINT(SymUnDName64);
  BIND_ENTRY_POINT(StackWalk64);
  BIND_ENTRY_POINT(MiniDumpWriteDump);
#undef BIND_ENTRY_POINT
}

DbgHelp::~DbgHelp() {
  auto guard = lock();
  auto unload = [](PCSTR, DWORD64 base, PVOID self) -> BOOL {
    auto* help = static_cast<DbgHelp*>(self);
    help->SymUnloadModule64(help->process_, base);
    return TRUE;
  };
  if (!SymEnumerateModules64(process_, unload, this))
    std::cerr << "~DbgHelp(), SymEnumerateModules64 failed, GetLastError = " << GetLastError() << "\n";
  if (!SymCleanup(process_)) std::cerr << "~DbgHelp(), SymCleanup failed, GetLastError = " << GetLastError() << "\n";
  FreeLibrary(library_);
}

// ---- StackTrace ---------------------------------------------------------------

StackTrace::StackTrace() {
  try {
    dbgHelp_ = DbgHelp::instance();
  } catch (const DbgHelp::StackDumpException& e) {
    std::cerr << describe("Failed to initialize dbgHelp! ", e);
    return;
  }
  CONTEXT context;
  RtlCaptureContext(&context);  // here, so that the walk starts in this frame

  STACKFRAME64 frame{};
  frame.AddrPC = {context.Rip, 0, AddrModeFlat};
  frame.AddrFrame = {context.Rbp, 0, AddrModeFlat};
  frame.AddrStack = {context.Rsp, 0, AddrModeFlat};
  DbgHelp& help = *dbgHelp_;
  auto guard = help.lock();
  g_walking = &help;
  for (int step = 0; step < kMaxWalkSteps; ++step) {
    if (!help.StackWalk64(kMachineType, help.process(), GetCurrentThread(), &frame, &context, nullptr,
                          help.SymFunctionTableAccess64, moduleBaseForWalk, nullptr))
      break;
    if (step >= kSkippedFrames) frames_.push_back(frame.AddrPC.Offset);
  }
  g_walking = nullptr;
}

std::string StackTrace::toString() const {
  std::string text;
  if (!dbgHelp_) return text;
  auto guard = dbgHelp_->lock();
  for (const DWORD64 address : frames_) {
    char head[24];
    std::snprintf(head, sizeof head, "%08llx: ", static_cast<unsigned long long>(address));
    IMAGEHLP_MODULE64 module{};
    module.SizeOfStruct = sizeof module;
    const bool known = dbgHelp_->SymGetModuleInfo64(dbgHelp_->process(), address, &module);
    text += head;
    text += known ? module.ImageName : "<no module>";
    text += "! " + symbolText(address) + "\n";
  }
  return text;
}

std::string StackTrace::symbolText(DWORD64 address) const {
  try {
    struct {
      IMAGEHLP_SYMBOL64 symbol;
      char name[kMaxSymbolName];
    } found{};
    found.symbol.SizeOfStruct = sizeof found.symbol;
    found.symbol.MaxNameLength = kMaxSymbolName;
    DWORD64 displacement = 0;
    if (!dbgHelp_->SymGetSymFromAddr64(dbgHelp_->process(), address, &displacement, &found.symbol))
      return "<no symbol> (GetLastError = " + std::to_string(GetLastError()) + ")";
    char undecorated[kMaxSymbolName + 1] = {};
    std::string text = dbgHelp_->UnDecorateSymbolName(found.symbol.Name, undecorated, sizeof undecorated,
                                                      UNDNAME_COMPLETE)
                           ? undecorated
                           : found.symbol.Name;
    if (displacement) text += " + " + std::to_string(displacement) + " bytes";
    return text;
  } catch (...) {
    return "<no symbol: exception while retrieving symbol name>";
  }
}

std::string stackDumpText(const StackTrace& trace) {
  try {
    return trace.toString();
  } catch (const DbgHelp::StackDumpException& e) {
    return describe("Failed to get stack dump! ", e);
  } catch (...) {
    return "Failed to get stack dump, unknown exception occurred \n";
  }
}

}  // namespace velmora::logging
