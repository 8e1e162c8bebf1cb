/*
 * Exercises threads, critical sections, events, semaphores and named objects through the Windows
 * calls alone. Within one process, helper threads block on a handle and their exit codes carry the
 * result back. Across processes, the test starts itself in a child role, and the child's exit code
 * names the check that failed. Pulses leave no trace for late comers, so those tests first wait
 * until the expected number of waiters is registered. The named tests also depend on every handle
 * to a name being closed before the name is used afresh.
 */
#include <gtest/gtest.h>
#include <platform/sessions.h>
#include <platform/sync_inspection.h>
#include <windows.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/wait.h"

namespace {

// Polls until exactly this many waiters hold a slot in the object's state, in whatever process
// they run. A timeout is recorded as a failure but does not stop the test.
void waitForWaiters(HANDLE object, int count) {
  EXPECT_TRUE(testsupport::eventually([&] { return platform::waitingThreads(object) == count; }));
}

// The handle itself is the parameter, so one function serves events and semaphores. The 42 shows
// that an exit code came from the return value.
DWORD WINAPI waitThenReturn(LPVOID parameter) {
  WaitForSingleObject(static_cast<HANDLE>(parameter), INFINITE);
  return 42;
}

// No return is needed, because ExitThread unwinds the thread and does not come back.
DWORD WINAPI exitEarly(LPVOID) {
  ExitThread(7);
}

TEST(Threads, HandleIsSignalledAtExitWithTheExitCode) {
  // Holds the thread back, so that the checks for a running thread below cannot race with its end.
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, waitThenReturn, go, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  SetEvent(go);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  CloseHandle(thread);
  CloseHandle(go);

  // Covers the other way to end, and a stack size given by the caller; CreateThread raises one
  // that is below the system's minimum.
  HANDLE early = CreateThread(nullptr, 64 * 1024, exitEarly, nullptr, 0, nullptr);
  EXPECT_EQ(WaitForSingleObject(early, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeThread(early, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(early);
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
  // These are fixed pseudo handles, not entries made by insertHandle.
  EXPECT_EQ(GetCurrentProcess(), reinterpret_cast<HANDLE>(-1));
  EXPECT_EQ(GetCurrentThread(), reinterpret_cast<HANDLE>(-2));
}

DWORD WINAPI countOnce(LPVOID counter) {
  ++*static_cast<std::atomic<int>*>(counter);
  return 5;
}

TEST(Threads, ASuspendedThreadRunsOnlyAfterItIsResumed) {
  std::atomic<int> runs{0};
  HANDLE thread = CreateThread(nullptr, 0, countOnce, &runs, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(thread, nullptr);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  // The 20 ms give a thread that was wrongly started the time to show itself in the counter.
  EXPECT_EQ(WaitForSingleObject(thread, 20), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(ResumeThread(thread), 1u);  // the count before: suspended once
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(runs, 1);
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 5u);
  EXPECT_EQ(ResumeThread(thread), 0u);  // not suspended: nothing changes
  CloseHandle(thread);

  // An event is a valid handle of the wrong kind, which must fail just as a closed handle does.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetLastError(0);
  EXPECT_EQ(ResumeThread(event), static_cast<DWORD>(-1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(event);
}

// Passes the outcome back as the exit code, 1 or 0, and leaves a section it entered, so the probe
// changes nothing for the caller.
DWORD WINAPI tryEnter(LPVOID section) {
  const BOOL entered = TryEnterCriticalSection(static_cast<LPCRITICAL_SECTION>(section));
  if (entered) LeaveCriticalSection(static_cast<LPCRITICAL_SECTION>(section));
  return entered;
}

// The probe needs a thread of its own, since the owner could always enter again. The caller may
// hold the section while it waits here, because the try does not block.
DWORD tryFromAnotherThread(CRITICAL_SECTION* section) {
  HANDLE thread = CreateThread(nullptr, 0, tryEnter, section, 0, nullptr);
  WaitForSingleObject(thread, INFINITE);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  return code;
}

TEST(CriticalSections, AreRecursiveAndExcludeOtherThreads) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  EXPECT_TRUE(TryEnterCriticalSection(&section));  // the owner may enter again
  // One enter and one successful try make 2, so two leaves are needed before another thread gets
  // in.
  EXPECT_EQ(section.RecursionCount, 2);
  EXPECT_EQ(tryFromAnotherThread(&section), 0u);
  LeaveCriticalSection(&section);
  EXPECT_EQ(tryFromAnotherThread(&section), 0u);  // still held once
  LeaveCriticalSection(&section);
  EXPECT_EQ(tryFromAnotherThread(&section), 1u);
  DeleteCriticalSection(&section);
}

TEST(Events, ManualAndAutoResetAndTheirErrors) {
  HANDLE manual = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);  // stays set
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // taken by the waiter
  EXPECT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(SetEvent(automatic));
  EXPECT_TRUE(PulseEvent(manual));  // no waiter: nothing released, still reset
  EXPECT_EQ(WaitForSingleObject(manual, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // The manual event is reset and the automatic one was set above, so the wait is satisfied by
  // index 1.
  HANDLE both[] = {manual, automatic};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
  CloseHandle(manual);
  CloseHandle(automatic);
  // The handle is closed by now, so the lookup must refuse it.
  SetLastError(0);
  EXPECT_FALSE(SetEvent(manual));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// How many waiters there are, and how many of them a single pulse lets go for that kind of reset.
struct PulseCase {
  BOOL manualReset;
  int waiters;
  int releasedByOnePulse;
};

TEST(Events, PulseReleasesTheCurrentWaitersAndLeavesTheEventReset) {
  // A manual-reset event releases all 3 waiters at once, an auto-reset event 1 of 3.
  for (const PulseCase c : {PulseCase{TRUE, 3, 3}, PulseCase{FALSE, 3, 1}}) {
    HANDLE event = CreateEventW(nullptr, c.manualReset, FALSE, nullptr);
    std::vector<HANDLE> threads;
    for (int i = 0; i < c.waiters; ++i) threads.push_back(CreateThread(nullptr, 0, waitThenReturn, event, 0, nullptr));
    // Without this the pulse could come before a thread waits, and that thread would then block
    // for good.
    waitForWaiters(event, c.waiters);
    EXPECT_TRUE(PulseEvent(event));
    // The number falls only when a released waiter has given up its slot, so this also shows that
    // the waits ended.
    waitForWaiters(event, c.waiters - c.releasedByOnePulse);
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // Lets the remaining waiters go one pulse at a time. For the auto-reset case i runs over 1 and
    // 2 and the expected counts are 1 and 0; for the manual case there is nothing left to do.
    for (int i = c.releasedByOnePulse; i < c.waiters; ++i) {
      PulseEvent(event);
      waitForWaiters(event, c.waiters - i - 1);
    }
    EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE),
              WAIT_OBJECT_0);
    for (HANDLE t : threads) CloseHandle(t);
    CloseHandle(event);
  }
}

TEST(Semaphores, WaitsTakeFromTheCountAndReleasesStopAtTheMaximum) {
  // An initial count of 2 does not fit under a maximum of 1.
  EXPECT_EQ(CreateSemaphoreW(nullptr, 2, 1, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(CreateSemaphoreW(nullptr, 0, 1, u"named"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));

  HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 2, nullptr);
  ASSERT_NE(semaphore, nullptr);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  LONG previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(semaphore, 2, &previous));
  EXPECT_EQ(previous, 0);
  // The count is 2 of 2, so there is room for 0 more and even a release of 1 fails, leaving the
  // count as it was.
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, &previous));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Two waits pass and the third times out, which shows that the failed releases added nothing.
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  // A thread that waits is let through by a release.
  HANDLE waiter = CreateThread(nullptr, 0, waitThenReturn, semaphore, 0, nullptr);
  // It does not matter whether the thread waits yet: unlike a pulse, the release stays in the
  // count until a wait takes it.
  EXPECT_TRUE(ReleaseSemaphore(semaphore, 1, nullptr));
  EXPECT_EQ(WaitForSingleObject(waiter, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
  // The thread took the single count, so none is left.
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(waiter);
  CloseHandle(semaphore);
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(NamedObjects, ASecondCreateOpensTheObjectAndTheNameDiesWithItsLastHandle) {
  // The test process is in session 0, whose namespace is the machine's.
  HANDLE first = CreateEventW(nullptr, TRUE, FALSE, u"Global\\standin test event");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // Asks for an auto-reset event that starts set. Both wishes are ignored, since the object keeps
  // the state it was created with.
  HANDLE second = CreateEventW(nullptr, FALSE, TRUE, u"standin test event");  // the same name
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WaitForSingleObject(second, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // the first one's state
  // Setting through one handle and seeing it through the other proves that the two share one
  // state.
  SetEvent(second);
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
  HANDLE opened = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"standin test event");
  EXPECT_NE(opened, nullptr);
  SetLastError(0);
  // Events and mutexes share one set of names, so a name in use by an event cannot be opened as a
  // mutex.
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"standin test event"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  SetLastError(0);
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"STANDIN TEST EVENT"), nullptr);  // names keep their case
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // All three must go, as a single remaining handle would keep the name alive and the next open
  // would succeed.
  for (HANDLE h : {first, second, opened}) CloseHandle(h);
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"standin test event"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

const char16_t kPulsed[] = u"standin pulsed";

// Waits on the named event and exits 0 when released.
TEST_CHILD_ROLE(pulseWaiter) {
  // Opening rather than creating makes the child fail with 2 if the parent's event is not there,
  // instead of waiting on one of its own.
  HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, kPulsed);
  if (!event) return 2;
  return WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0 ? 0 : 3;
}

TEST_CHILD_ROLE(setNamed) {
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, kPulsed);
  return event && SetEvent(event) ? 0 : 2;
}

TEST(NamedObjects, WaitersInOtherProcessesSeePulsesAndSignals) {
  for (const PulseCase c : {PulseCase{FALSE, 2, 1}, PulseCase{TRUE, 2, 2}}) {
    HANDLE event = CreateEventW(nullptr, c.manualReset, FALSE, kPulsed);
    std::vector<std::unique_ptr<testsupport::ChildProcess>> children;
    for (int i = 0; i < c.waiters; ++i) children.push_back(std::make_unique<testsupport::ChildProcess>("pulseWaiter"));
    // The children's slots lie in the shared state, so the parent can count them from here.
    waitForWaiters(event, c.waiters);
    EXPECT_TRUE(PulseEvent(event));
    waitForWaiters(event, c.waiters - c.releasedByOnePulse);
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // In the auto-reset case one child still waits and needs a second pulse; in the manual case
    // both are already released.
    if (c.releasedByOnePulse < c.waiters) PulseEvent(event);
    // Waiting for the children to exit also closes their handles. Together with the close below
    // this ends the name, so the next case creates it anew with its own kind of reset.
    for (auto& child : children) EXPECT_EQ(child->wait(), 0);
    CloseHandle(event);
  }
  // A set event keeps its signal until a wait takes it, so here the child may act before or after
  // the parent begins to wait.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, kPulsed);
  testsupport::ChildProcess setter("setNamed");
  EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(setter.wait(), 0);
  CloseHandle(event);
}

const char16_t kGuard[] = u"standin single instance";

// Exit codes: 10 + what the second instance saw.
TEST_CHILD_ROLE(secondInstance) {
  // Asks for ownership, which is not granted because the parent's mutex already exists.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, kGuard);
  if (!mutex || GetLastError() != ERROR_ALREADY_EXISTS) return 2;
  if (WaitForSingleObject(mutex, 0) != WAIT_TIMEOUT) return 3;  // the first instance owns it
  if (ReleaseMutex(mutex) || GetLastError() != ERROR_NOT_OWNER) return 4;
  return 10;
}

TEST(NamedObjects, AMutexGuardsASingleInstanceAcrossProcesses) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, kGuard);
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // Ownership from the creation counts as 1 and this wait makes it 2, hence the two releases
  // below; the third has nothing left to undo.
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // the owner enters again
  // Runs while the parent still owns the mutex, which is what the child's checks expect.
  EXPECT_EQ(testsupport::runChild("secondInstance"), 10);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(ReleaseMutex(mutex));
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  CloseHandle(mutex);
}


const char16_t kSessionGuard[] = u"standin session guard";

// Exit codes: 10 when the namespaces are as seen from session 5.
TEST_CHILD_ROLE(inUserSession) {
  // The switch of user comes before the first name is opened, so that each name is looked up as
  // that user's session sees it.
  if (!testsupport::becomeOrdinaryUser()) return 1;
  SetLastError(0);
  HANDLE bare = CreateMutexW(nullptr, FALSE, kSessionGuard);
  if (!bare || GetLastError() != ERROR_SUCCESS) return 2;  // session 5 has none yet
  HANDLE local = CreateMutexW(nullptr, FALSE, u"Local\\standin session guard");
  if (!local || GetLastError() != ERROR_ALREADY_EXISTS) return 3;  // the same as the bare name
  // Finding this one in existence, although the bare name was new, shows that the two names lead
  // to different objects.
  HANDLE global = CreateMutexW(nullptr, FALSE, u"Global\\standin session guard");
  if (!global || GetLastError() != ERROR_ALREADY_EXISTS) return 4;  // the parent's, from session 0
  return 10;
}

TEST(NamedObjects, BareAndLocalNamesLiveInTheSessionGlobalNamesInTheMachine) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  std::filesystem::create_directories(platform::sessionRecordFolder());
  // The record ties session 5 to the uid the child is expected to run under.
  std::ofstream(platform::sessionRecordFolder() / "5") << "uid=65534\n";
  // This process is in session 0, whose namespace is the machine's.
  HANDLE mine = CreateMutexW(nullptr, FALSE, kSessionGuard);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(testsupport::runChild("inUserSession"), 10);
  // Kept open until the child is done; closed earlier, the name would be gone and the child would
  // create the global mutex itself.
  CloseHandle(mine);
}
}  // namespace
