// Unhandled exceptions over signals, and text crash dumps.
#include <dbghelp.h>
#include <errhandlingapi.h>
#include <platform/stream.h>
#include <winerror.h>

#include <cerrno>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "crash_internal.h"

namespace platform {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kMaxFrames = 64;
// Large, so that __cxa_demangle seldom has to grow the buffer while a crash is being written.
constexpr size_t kDemangleBufferSize = 64 * 1024;

// What the handler learned of the fault; read by MiniDumpWriteDump.
struct Crash {
  EXCEPTION_RECORD record;
  CONTEXT context;
  // The filter gets the address of this member, and MiniDumpWriteDump compares against it to
  // recognise a crash whose stack is already in `frames`.
  EXCEPTION_POINTERS pointers;
  void* frames[kMaxFrames];
  int frameCount;
};

Crash g_crash;
std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_filter{nullptr};
// Set by the first fault and cleared only when the filter asks to continue execution. Until then
// any further fault ends the process, and inCrashHandler() reports true.
std::atomic<bool> g_handling{false};
std::atomic<bool> g_installed{false};
char* g_demangleBuffer = nullptr;
char g_programPath[4096];  // the loader knows the program only by how it was started
std::terminate_handler g_previousTerminate = nullptr;

DWORD exceptionCodeOf(int signal, int code) {
  switch (signal) {
    case SIGSEGV:
      return EXCEPTION_ACCESS_VIOLATION;
    case SIGBUS:
      return EXCEPTION_IN_PAGE_ERROR;
    case SIGILL:
      return EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE:
      // si_code tells integer division from the rest; every other SIGFPE code is reported as the
      // floating-point exception.
      return code == FPE_INTDIV ? EXCEPTION_INT_DIVIDE_BY_ZERO : EXCEPTION_FLT_DIVIDE_BY_ZERO;
    default:
      // Reached by SIGABRT, the one signal in kSignals without a case of its own.
      return STATUS_FATAL_APP_EXIT;
  }
}

void fillContext(CONTEXT* c, const ucontext_t* uc) {
#if defined(__x86_64__)
  const auto& r = uc->uc_mcontext.gregs;
  c->Rax = r[REG_RAX], c->Rbx = r[REG_RBX], c->Rcx = r[REG_RCX], c->Rdx = r[REG_RDX];
  c->Rsi = r[REG_RSI], c->Rdi = r[REG_RDI], c->Rbp = r[REG_RBP], c->Rsp = r[REG_RSP];
  c->R8 = r[REG_R8], c->R9 = r[REG_R9], c->R10 = r[REG_R10], c->R11 = r[REG_R11];
  c->R12 = r[REG_R12], c->R13 = r[REG_R13], c->R14 = r[REG_R14], c->R15 = r[REG_R15];
  c->Rip = r[REG_RIP];
  c->EFlags = static_cast<DWORD>(r[REG_EFL]);
  c->ContextFlags = 0x0010000B;  // CONTEXT_AMD64 | control | integer | segments
#else
  (void)c;
  (void)uc;
#endif
}

// Runs the filter once; a fault inside it ends the process at once.
void runFilter(DWORD code, int signal, void* faultAddress, const ucontext_t* uc) {
  // The exchange lets one caller through. A fault inside the filter comes back here, finds true
  // and exits with the low byte of its code: 0xC0000005 gives 5. _exit runs no atexit handlers or
  // static destructors, which could block on locks the fault left held.
  if (g_handling.exchange(true)) _exit(static_cast<int>(code & 0xFF));
  // Clears what an earlier, continued fault left. It must come before the fields are filled;
  // without a ucontext, Rip stays 0 and so does ExceptionAddress.
  std::memset(&g_crash, 0, sizeof g_crash);
  g_crash.record.ExceptionCode = code;
  g_crash.context.LinuxSignal = signal;
  if (uc) fillContext(&g_crash.context, uc);
  g_crash.record.ExceptionAddress = reinterpret_cast<PVOID>(g_crash.context.Rip);
  if (code == EXCEPTION_ACCESS_VIOLATION || code == EXCEPTION_IN_PAGE_ERROR) {
    g_crash.record.NumberParameters = 2;
    // Index 1 holds the address that was accessed, as on Windows; MiniDumpWriteDump prints it when
    // NumberParameters is at least 2.
    g_crash.record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(faultAddress);
  }
  g_crash.pointers = {&g_crash.record, &g_crash.context};
  // Taken before the filter runs, so the dump shows the stack of the fault and not that of the
  // filter's own calls.
  g_crash.frameCount = backtrace(g_crash.frames, kMaxFrames);

  const auto filter = g_filter.load();
  // With no filter set, the verdict is the same as from a filter that declines.
  const LONG verdict = filter ? filter(&g_crash.pointers) : EXCEPTION_CONTINUE_SEARCH;
  if (verdict == EXCEPTION_EXECUTE_HANDLER) _exit(static_cast<int>(code & 0xFF));
  if (verdict == EXCEPTION_CONTINUE_EXECUTION) {
    // Lets the filter run again for a later fault, also when its repair did not help and the same
    // instruction faults once more.
    g_handling = false;
    return;
  }
  // Let the signal end the process as it would have without a filter.
  ::signal(signal ? signal : SIGABRT, SIG_DFL);
  // Signal 0 comes from onTerminate, where there is no instruction to return to. SIGABRT already
  // has its default action by now, so this abort() does not enter onSignal again.
  if (!signal) abort();
}

void onSignal(int signal, siginfo_t* info, void* context) {
  runFilter(exceptionCodeOf(signal, info->si_code), signal, info->si_addr, static_cast<ucontext_t*>(context));
  // Returning re-runs the faulting instruction, now with the default action
  // (or the filter's repair); abort() raised by hand is raised again.
  if (signal == SIGABRT && g_handling) raise(SIGABRT);
}

void onTerminate() {
  // An uncaught C++ exception has no signal, fault address or register state, hence the zero and
  // the nulls. The abort() after it ends the process even if the filter asked to continue, since a
  // terminate handler must not return.
  runFilter(EXCEPTION_CPP_EXCEPTION, 0, nullptr, nullptr);
  abort();
}

void install() {
  // Made now, not in the handler: the first backtrace() loads libgcc.
  void* warm[1];
  backtrace(warm, 1);
  // Must come from malloc, because __cxa_demangle may realloc the buffer it is given. If this
  // fails, writeFrame prints the mangled names.
  g_demangleBuffer = static_cast<char*>(std::malloc(kDemangleBufferSize));
  // readlink adds no terminator, so one byte is kept back for it. On failure the path becomes
  // empty and writeFrame uses the loader's name.
  const ssize_t n = readlink("/proc/self/exe", g_programPath, sizeof g_programPath - 1);
  g_programPath[n > 0 ? n : 0] = 0;

  // After a stack overflow the thread has no room left for a handler frame; SA_ONSTACK below moves
  // the handler to this memory. It is static because it must outlive install().
  static char alternateStack[64 * 1024];
  stack_t stack{};
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof alternateStack;
  sigaltstack(&stack, nullptr);

  struct sigaction action {};
  action.sa_sigaction = onSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int s : kSignals) sigaction(s, &action, nullptr);
  g_previousTerminate = std::set_terminate(onTerminate);
}

// ---- Writing without allocating -------------------------------------------

class Writer {
 public:
  // Holds a reference only: the stream must outlive the writer, whose destructor still flushes to
  // it.
  explicit Writer(Stream& stream) : stream_(stream) {}
  ~Writer() { flush(); }

  Writer& text(const char* s) {
    while (*s) put(*s++);
    return *this;
  }
  Writer& hex(uint64_t value, int digits) {
    char out[16];
    // Fills from the right and pads with zeros, so hex(0x1a, 4) writes "001a". `digits` must not
    // exceed the 16 characters of `out`.
    for (int i = digits - 1; i >= 0; --i, value >>= 4) out[i] = "0123456789abcdef"[value & 0xF];
    for (int i = 0; i < digits; ++i) put(out[i]);
    return *this;
  }
  Writer& decimal(uint64_t value) {
    // Twenty digits hold the largest 64-bit value. They come out lowest first, 305 as 5, 0, 3, and
    // are put in reverse; the do loop makes zero print as "0".
    char out[20];
    int n = 0;
    do out[n++] = static_cast<char>('0' + value % 10); while ((value /= 10) != 0);
    while (n) put(out[--n]);
    return *this;
  }
  // Flushes first, as a failed write shows only once the buffer is sent. A failure is remembered,
  // so one check at the end covers all the output.
  bool ok() {
    flush();
    return ok_;
  }

 private:
  void put(char c) {
    if (used_ == sizeof buffer_) flush();
    buffer_[used_++] = c;
  }
  void flush() {
    DWORD written = 0;
    if (used_ && !stream_.write(buffer_, used_, &written)) ok_ = false;
    used_ = 0;
  }

  Stream& stream_;
  char buffer_[1024];
  DWORD used_ = 0;
  bool ok_ = true;
};

const char* signalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "none";
  }
}

const char* baseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

void writeFrame(Writer& out, int index, void* address) {
  out.text("#").decimal(static_cast<uint64_t>(index)).text(" 0x").hex(reinterpret_cast<uint64_t>(address), 16);
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname) {
    out.text(" <no module>\n");
    return;
  }
  // The loader may give the program an empty name or the one it was started by; the path read in
  // install() then stands in for it.
  const bool program = !*info.dli_fname || std::strcmp(info.dli_fname, "/proc/self/exe") == 0 ||
                       std::strcmp(info.dli_fname, program_invocation_name) == 0;
  out.text(" ").text(baseName(program && *g_programPath ? g_programPath : info.dli_fname)).text("!");
  if (!info.dli_sname) {
    out.text("<no symbol> +0x").hex(reinterpret_cast<uint64_t>(address) - reinterpret_cast<uint64_t>(info.dli_fbase), 8);
  } else {
    // Passed by address and overwritten by __cxa_demangle, so it is set again for each frame.
    // Status starts at -1 so that a missing buffer also leads to the mangled name.
    size_t length = kDemangleBufferSize;
    int status = -1;
    char* name = g_demangleBuffer ? abi::__cxa_demangle(info.dli_sname, g_demangleBuffer, &length, &status) : nullptr;
    // The buffer may have been moved by realloc; keeping the old pointer would reuse freed memory
    // in the next frame.
    if (status == 0 && name) g_demangleBuffer = name;
    out.text(status == 0 && name ? name : info.dli_sname)
        .text(" +0x")
        .hex(reinterpret_cast<uint64_t>(address) - reinterpret_cast<uint64_t>(info.dli_saddr), 4);
  }
  out.text("\n");
}

}  // namespace

bool inCrashHandler() { return g_handling.load(); }

}  // namespace platform

using namespace platform;

LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER lpTopLevelExceptionFilter) {
  // The first call installs the handlers, even with a null filter. They go in before the filter is
  // stored, so a fault in between finds none and ends the process by default.
  if (!g_installed.exchange(true)) install();
  return g_filter.exchange(lpTopLevelExceptionFilter);
}

BOOL MiniDumpWriteDump(HANDLE, DWORD ProcessId, HANDLE hFile, MINIDUMP_TYPE DumpType,
                       PMINIDUMP_EXCEPTION_INFORMATION ExceptionParam, PMINIDUMP_USER_STREAM_INFORMATION,
                       PMINIDUMP_CALLBACK_INFORMATION) {
  if (ProcessId != static_cast<DWORD>(getpid()) || (ExceptionParam && ExceptionParam->ClientPointers)) {
    SetLastError(ERROR_NOT_SUPPORTED);  // another process's memory is not ours to read
    return FALSE;
  }
  auto stream = lookupHandleAs<Stream>(hFile);
  if (!stream) return FALSE;

  const EXCEPTION_POINTERS* pointers = ExceptionParam ? ExceptionParam->ExceptionPointers : nullptr;
  void* ownFrames[kMaxFrames];
  void* const* frames = ownFrames;
  int frameCount = 0;
  // For a crash seen by runFilter the saved frames are used. Otherwise, including with no
  // exception given, the stack is that of this call.
  if (pointers == &g_crash.pointers) {
    frames = g_crash.frames;
    frameCount = g_crash.frameCount;
  } else {
    frameCount = backtrace(ownFrames, kMaxFrames);
  }

  Writer out(*stream);
  out.text("Crash dump\nProcess: ").decimal(ProcessId).text("\nThread: ");
  out.decimal(ExceptionParam ? ExceptionParam->ThreadId : static_cast<DWORD>(syscall(SYS_gettid)));
  out.text("\nDump type: 0x").hex(static_cast<uint32_t>(DumpType), 8).text("\n");
  if (pointers && pointers->ExceptionRecord) {
    const auto& record = *pointers->ExceptionRecord;
    const int signal = pointers->ContextRecord ? pointers->ContextRecord->LinuxSignal : 0;
    out.text("Exception: 0x").hex(record.ExceptionCode, 8).text("\n");
    out.text("Signal: ").decimal(static_cast<uint64_t>(signal)).text(" (").text(signalName(signal)).text(")\n");
    if (record.NumberParameters >= 2)
      out.text("Fault address: 0x").hex(record.ExceptionInformation[1], 16).text("\n");
    out.text("Instruction address: 0x").hex(reinterpret_cast<uint64_t>(record.ExceptionAddress), 16).text("\n");
  }
  out.text("Stack:\n");
  for (int i = 0; i < frameCount; ++i) writeFrame(out, i, frames[i]);
  // Checked before the success return because the tail of the text may still be in the buffer.
  if (!out.ok()) return FALSE;
  return TRUE;
}
