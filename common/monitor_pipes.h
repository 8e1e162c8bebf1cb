// The port monitors' two pipe clients: the service command pipe, on which a
// captured job is handed over and the pre-spool check is asked, and the tray
// client pipe of a user session, which tells the user that the service is
// missing and gives the session's thin-client address.
//
// Every pipe is opened for identification only (the server may learn who is
// calling but cannot act as the caller), and before a byte is written its
// server is checked: the service pipe must be served by the local system
// account, the tray pipe by the user logged on in its session (the shared
// tray pipe writer's rule). A pipe whose server is anyone else counts as a
// pipe that could not be opened.
//
// The functions keep no state and take no lock.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace portmonitor {

// How long one wait for a busy pipe lasts; the open is tried again after
// each wait that ends with a free instance.
inline constexpr DWORD kBusyPipeWaitMilliseconds = 20000;

// Whether the service serves its command pipe now (busy or not); nothing is
// opened, so the service sees no connection.
bool servicePipeExists();

// Writes the whole message in one write and closes the pipe; no reply is
// read. True when the write succeeded.
bool sendMonitorMessage(const std::vector<uint8_t>& message);

// Writes the message, reads the whole reply and closes the pipe. The reply
// is a u32 text length L that counts the NUL, L bytes of narrow text and an
// i32 result. A reply too short for its fields (or with no NUL within L)
// gives kPreSpoolShortReply and leaves the text as it was. False only when the pipe
// could not be opened or written.
bool sendMonitorRequest(const std::vector<uint8_t>& message, std::string* replyText, int32_t* result);

// The reply parser of sendMonitorRequest, on the bytes read.
void parsePreSpoolReply(const std::vector<uint8_t>& reply, std::string* replyText, int32_t* result);

// The session part of the tray pipe's name: the number in decimal.
std::u16string sessionIdToString(DWORD sessionId);

// The tray pipe goes through the shared writer (common/tray_pipe.h); the
// monitor's own part is the one-byte requests and the lenient reading of the
// reply. `busyWaitMilliseconds` is one wait for a busy tray client.

// Opens the session's tray pipe and writes the one code byte; true when the
// byte was written, with the open pipe in *pipe for the caller to close.
bool openTrayPipeAndSend(DWORD sessionId, uint8_t code, HANDLE* pipe,
                         DWORD busyWaitMilliseconds = kBusyPipeWaitMilliseconds);
// The code, then the pipe is closed (no service contact, no spool folder).
bool notifyTrayClient(DWORD sessionId, uint8_t code, DWORD busyWaitMilliseconds = kBusyPipeWaitMilliseconds);
// The code, then one reply read; true with the reply's code and text when
// both worked.
bool askTrayClient(DWORD sessionId, uint8_t code, uint8_t* replyCode, std::u16string* text,
                   DWORD busyWaitMilliseconds = kBusyPipeWaitMilliseconds);
// One read of at most 1000 bytes: the code is byte 0, the text the UTF-16
// text from byte 5 up to its NUL or the end of what was read.
bool readTrayReply(HANDLE pipe, uint8_t* replyCode, std::u16string* text);

}  // namespace portmonitor
