// The command pipe's maintenance requests, all of them an administrator's:
// running a program of the install folder, the clean-up of stale queues,
// unused drivers and unused driver packages, and moving queues from old
// server ids to new ones.
//
// Bodies after the u32 type (W: u32 byte length with the NUL, then
// UTF-16LE text and its NUL):
//   12 run a program  u8 wait, W program (at most 300 bytes), W arguments
//                     (at most 300 bytes, ending the message)
//   16 clean-up       u8 clear queues, u8 remove models, u8 remove packages,
//                     u8 wait
//   24 server ids     u8 wait, W "old;new;old;new..."
// A request shorter than its least length, with a text that runs past the
// message or does not end in its NUL, is dropped without reply. The reply,
// when the wait flag is 1, is the result with an empty text.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "client/huxservice/service_pipe.h"

namespace client {

inline constexpr size_t kLeastExecRequest = 17, kLeastCleanupRequest = 8, kLeastServerUuidRequest = 9;
inline constexpr uint32_t kMostExecTextBytes = 300;
// How long a program run for the pipe may take, in one-second polls.
inline constexpr DWORD kExecPollRounds = 120;

// Whether the program of a run request may run: a plain file name (no
// folder, drive or "." parts, no quote that would change its command
// line), neither it nor its arguments holding "&&".
bool isRunnableProgramRequest(const std::u16string& program, const std::u16string& arguments);
// The command line of a run request: the program of the install folder in
// quotes, then the arguments.
std::u16string execCommandLine(const std::u16string& installDir, const std::u16string& program,
                               const std::u16string& arguments);

void handleExec(CHUXService& service, PipeRequest& request);
void handleCleanup(CHUXService& service, PipeRequest& request);
void handleReplaceServerUuid(CHUXService& service, PipeRequest& request);

}  // namespace client
