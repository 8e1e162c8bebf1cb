// Linked into the sanitized test programs that fault on purpose: the
// sanitizers leave SIGSEGV, SIGFPE, SIGILL and SIGABRT to the program's own
// handling (the stand-in's unhandled-exception filter, or the default
// action), which is what those tests check. Every other fault is still
// reported by the sanitizers.
extern "C" const char* __asan_default_options() {
  return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
}
