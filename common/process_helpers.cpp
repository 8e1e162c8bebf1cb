/*
 * Starts programs with CreateProcessW and threads with CreateThread, and lets ScopedHandle close
 * the handles they return. The two polling functions share one loop with a bounded number of
 * rounds, runToEnd waits without a limit, and the detached starts do not wait at all.
 */
#include "common/process_helpers.h"

#include "common/scoped_handle.h"

#include <vector>

DWORD runAndPoll(const std::u16string& commandLine, DWORD rounds, DWORD pollMilliseconds) {
  return runAndPollIn(u"", commandLine, rounds, pollMilliseconds);
}

DWORD runAndPollIn(const std::u16string& folder, const std::u16string& commandLine, DWORD rounds,
                   DWORD pollMilliseconds) {
  if (commandLine.size() > kMaxPolledCommandLine) return 1;
  // CreateProcessW may write into the command line.
  std::vector<WCHAR> buffer(commandLine.begin(), commandLine.end());
  buffer.push_back(u'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup, &started))
    return 1;
  const ScopedHandle process(started.hProcess), thread(started.hThread);

  DWORD exitCode = STILL_ACTIVE;
  DWORD round = 0;
  do {
    // A failed read counts as still running. With 3 rounds of 1000 ms the code is read at about 0,
    // 1 and 2 seconds, and the call returns after about 3; the sleep follows the last read too,
    // even when the program has ended.
    if (!GetExitCodeProcess(process.get(), &exitCode)) exitCode = STILL_ACTIVE;
    Sleep(pollMilliseconds);
  } while (exitCode == STILL_ACTIVE && ++round < rounds);
  return exitCode;
}

// The command line is taken by value because CreateProcessW may write into it; the caller's text
// stays untouched.
bool runToEnd(const std::u16string& program, std::u16string commandLine) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(program.empty() ? nullptr : program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                      nullptr, nullptr, &startup, &started))
    return false;
  const ScopedHandle process(started.hProcess), thread(started.hThread);
  WaitForSingleObject(process.get(), INFINITE);
  return true;
}

std::u16string quoteCommandLineArgument(const std::u16string& argument) {
  if (!argument.empty() && argument.find_first_of(u" \t\n\v\"") == std::u16string::npos) return argument;
  std::u16string quoted = u"\"";
  size_t backslashes = 0;
  for (const char16_t c : argument) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and the quote escaped; before
    // anything else they stand as they are.
    quoted.append(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
    quoted += c;
    backslashes = 0;
  }
  // Before the closing quote they are doubled too.
  quoted.append(backslashes * 2, u'\\');
  return quoted + u"\"";
}

void relaunchDetachedWithWait(const std::vector<std::u16string>& arguments) {
  WCHAR path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // A length of MAX_PATH means the path was cut short, and a cut path could name another program.
  if (length == 0 || length >= MAX_PATH) return;
  const std::u16string program(path, length);
  const size_t slash = program.find_last_of(u'\\');
  // Only the file name goes in as the first word; the full path is passed to CreateProcessW
  // separately and decides what runs.
  std::u16string commandLine = quoteCommandLineArgument(slash == std::u16string::npos ? program : program.substr(slash + 1));
  for (const auto& argument : arguments) commandLine += u" " + quoteCommandLineArgument(argument);
  commandLine += u" -wait";

  std::vector<WCHAR> buffer(commandLine.begin(), commandLine.end());
  buffer.push_back(u'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (CreateProcessW(program.c_str(), buffer.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                     &startup, &started)) {
    // Nothing waits for the program: its handles close at once.
    const ScopedHandle thread(started.hThread), process(started.hProcess);
  }
}

bool startDetachedThread(LPTHREAD_START_ROUTINE routine, LPVOID parameter) {
  // Closing the handle does not end the thread; it only gives up this reference to it.
  return ScopedHandle(CreateThread(nullptr, 0, routine, parameter, 0, nullptr)).valid();
}
