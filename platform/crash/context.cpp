// RtlCaptureContext over the unwinder: the registers the caller will have
// after the return, and its frames down to the thread's start.
#include <winnt.h>

#include <unwind.h>

#include <cstring>

namespace {

// DWARF register numbers of x86-64.
enum : int { kRbx = 3, kRbp = 6, kR12 = 12, kR13 = 13, kR14 = 14, kR15 = 15 };

struct Capture {
  PCONTEXT context;
  int frame;  // 0 is RtlCaptureContext itself
};

_Unwind_Reason_Code captureFrame(struct _Unwind_Context* unwind, void* argument) {
  auto& capture = *static_cast<Capture*>(argument);
  PCONTEXT c = capture.context;
  const int frame = capture.frame++;
  if (frame == 0) {
    c->Rsp = _Unwind_GetCFA(unwind);  // where the caller's stack is after the return
    return _URC_NO_REASON;
  }
  if (frame == 1) {
    // The caller's non-volatile registers, as the unwinder restored them.
    c->Rip = _Unwind_GetIP(unwind);
    c->Rbx = _Unwind_GetGR(unwind, kRbx), c->Rbp = _Unwind_GetGR(unwind, kRbp);
    c->R12 = _Unwind_GetGR(unwind, kR12), c->R13 = _Unwind_GetGR(unwind, kR13);
    c->R14 = _Unwind_GetGR(unwind, kR14), c->R15 = _Unwind_GetGR(unwind, kR15);
  }
  // The unwinder may end with a frame of no address below the thread's
  // first; a walk ends there, as on Windows.
  if (c->LinuxFrameCount == CONTEXT_LINUX_FRAMES || _Unwind_GetIP(unwind) == 0) return _URC_NORMAL_STOP;
  c->LinuxFramePc[c->LinuxFrameCount] = _Unwind_GetIP(unwind);
  c->LinuxFrameBase[c->LinuxFrameCount] = _Unwind_GetCFA(unwind);
  ++c->LinuxFrameCount;
  return _URC_NO_REASON;
}

}  // namespace

__attribute__((noinline)) void RtlCaptureContext(PCONTEXT ContextRecord) {
  std::memset(ContextRecord, 0, sizeof *ContextRecord);
  ContextRecord->ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
  Capture capture{ContextRecord, 0};
  _Unwind_Backtrace(captureFrame, &capture);
}
