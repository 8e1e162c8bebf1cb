// Running programs and threads: one program started and polled for its exit
// code, a detached copy of the running program, and a thread nobody waits
// for. Programs run directly, never through a shell.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// The longest command line runAndPoll starts, its buffer of 520 characters
// less the terminator.
inline constexpr size_t kMaxPolledCommandLine = 519;

// Starts the command line (no application name, nothing inherited, the
// caller's environment and folder) and reads its exit code, then waits
// `pollMilliseconds`, at most `rounds` times (at least once) while the
// program runs. The last exit code read; STILL_ACTIVE (259) when the program
// still ran at the last read (it is left running); 1 when it could not be
// started or the command line is longer than kMaxPolledCommandLine.
DWORD runAndPoll(const std::u16string& commandLine, DWORD rounds, DWORD pollMilliseconds = 1000);
// The same, with the program started in the folder given (the caller's own
// current folder stays as it is); 1 as well when the folder is no folder.
DWORD runAndPollIn(const std::u16string& folder, const std::u16string& commandLine, DWORD rounds,
                   DWORD pollMilliseconds = 1000);

// Starts the program (`program` empty: the first word of the command line
// names it) and waits until it has ended; false when it could not start.
bool runToEnd(const std::u16string& program, std::u16string commandLine);

// One argument as the Windows command-line rules read it back: as it stands
// when it holds no blank, tab or quote and is not empty, else in quotes with
// its quotes and the backslashes before them escaped.
std::u16string quoteCommandLineArgument(const std::u16string& argument);

// Starts the running program again, detached, with the arguments given and
// "-wait" after them; nothing is waited for and no failure is reported. The
// copy inherits no handles.
void relaunchDetachedWithWait(const std::vector<std::u16string>& arguments);

// Starts a thread that runs on its own: nobody waits for it, so its handle
// closes at once. False when it could not be started; the parameter is then
// still the caller's.
bool startDetachedThread(LPTHREAD_START_ROUTINE routine, LPVOID parameter);
