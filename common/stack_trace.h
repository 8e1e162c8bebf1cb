// Stack traces of the calling thread through the Windows debug-help library,
// bound at run time so that a program runs (without traces) where the
// library is missing or too old.
#pragma once

#include <windows.h>
#include <dbghelp.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::logging {

// The debug-help library of this process: loaded, bound and initialised on
// first use, shared by every trace, released with the last one.
class DbgHelp {
 public:
  // What a failure of the library reports: where it was raised, what
  // failed, and the Windows last error at that point.
  struct StackDumpException {
    std::string file;
    int line = 0;
    std::string message;
    DWORD lastError = 0;
  };

  // The shared instance, created under a static lock when there is none;
  // throws StackDumpException when the library cannot be brought up, and
  // then leaves none, so that a later call tries again.
  static std::shared_ptr<DbgHelp> instance();

  ~DbgHelp();
  DbgHelp(const DbgHelp&) = delete;
  DbgHelp& operator=(const DbgHelp&) = delete;

  HANDLE process() const { return process_; }
  // The library is not thread-safe: every call into it, a whole stack walk
  // included, is made with this held. It is recursive, so that the walk's
  // callbacks may call the library too.
  std::unique_lock<std::recursive_mutex> lock() const { return std::unique_lock(lock_); }

  // The entry points, in the order they are bound.
  decltype(&::SymGetModuleInfo64) SymGetModuleInfo64 = nullptr;
  decltype(&::SymLoadModule64) SymLoadModule64 = nullptr;
  decltype(&::SymInitialize) SymInitialize = nullptr;
  decltype(&::SymUnloadModule64) SymUnloadModule64 = nullptr;
  decltype(&::SymEnumerateModules64) SymEnumerateModules64 = nullptr;
  decltype(&::SymCleanup) SymCleanup = nullptr;
  decltype(&::SymFunctionTableAccess64) SymFunctionTableAccess64 = nullptr;
  decltype(&::SymGetModuleBase64) SymGetModuleBase64 = nullptr;
  decltype(&::SymGetSymFromAddr64) SymGetSymFromAddr64 = nullptr;
  decltype(&::SymSetOptions) SymSetOptions = nullptr;
  decltype(&::SymGetOptions) SymGetOptions = nullptr;
  decltype(&::UnDecorateSymbolName) UnDecorateSymbolName = nullptr;
  decltype(&::SymUnDName64) SymUnDName64 = nullptr;
  decltype(&::StackWalk64) StackWalk64 = nullptr;
  decltype(&::MiniDumpWriteDump) MiniDumpWriteDump = nullptr;

 private:
  explicit DbgHelp(HANDLE process);
  void bindEntryPoints();

  HANDLE process_;
  mutable std::recursive_mutex lock_;
  HMODULE library_ = nullptr;
};

// The calling thread's stack at construction, innermost frame first. The
// constructor's own frame and the two frames above it (on the logging path:
// the line formatter and the logger) are left out, at most 124 frames are
// kept. When the library cannot be brought up the reason goes to the
// standard error stream and the trace is empty.
class StackTrace {
 public:
  StackTrace();

  const std::vector<DWORD64>& frames() const { return frames_; }

  // One line per frame: "%08llx: <image name>! <symbol> + <n> bytes" (the
  // address zero-filled to at least 8 digits; no "+ n bytes" at the very
  // start of a symbol), "<no module>" and "<no symbol> (GetLastError = n)"
  // where the library knows neither. May throw StackDumpException.
  std::string toString() const;

 private:
  std::string symbolText(DWORD64 address) const;

  std::shared_ptr<DbgHelp> dbgHelp_;
  std::vector<DWORD64> frames_;
};

// The trace's text; where printing it fails, a line saying why.
std::string stackDumpText(const StackTrace& trace);

}  // namespace velmora::logging
