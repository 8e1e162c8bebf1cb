// What the service tells the tray client of a user's session: the user's
// server has messages, the server cannot be reached or did not answer, a
// follow-print choice is wanted, a follow-print job was or was not printed,
// and printers for the tray client's follow-print list.
//
// Each call opens the session's tray pipe, writes one message and closes it;
// none reads a reply (answers come back on the service's command pipe). A
// session without a tray client gives false at once; a busy one is waited
// for, busyWaitMilliseconds per attempt. Free functions without shared
// state: any thread may call them at any time.
#pragma once

#include <windows.h>

#include <string>

#include "common/follow_print_printer.h"
#include "common/scoped_handle.h"
#include "common/tray_pipe.h"

// The type byte and, when `text` is not empty, the text. True when the whole
// message was written; the open pipe is then handed to the caller in `pipe`.
bool sendTrayMessage(DWORD sessionId, TrayRequestType type, const std::u16string& text, ScopedHandle& pipe,
                     DWORD busyWaitMilliseconds = kTrayPipeBusyWaitMilliseconds);
// sendTrayMessage, closing the pipe.
bool sendTrayRequestText(DWORD sessionId, TrayRequestType type, const std::u16string& text,
                         DWORD busyWaitMilliseconds = kTrayPipeBusyWaitMilliseconds);
// A type without fields (1, 2), or type 0 without a server.
bool sendTrayRequest(DWORD sessionId, TrayRequestType type,
                     DWORD busyWaitMilliseconds = kTrayPipeBusyWaitMilliseconds);

bool sendTrayFollowPrintChoice(DWORD sessionId, const std::u16string& queueUuid, const std::string& serverJobUuid,
                               const std::u16string& document,
                               DWORD busyWaitMilliseconds = kTrayPipeBusyWaitMilliseconds);
bool sendTrayJobSentBalloon(DWORD sessionId, const std::u16string& document, const std::u16string& printerName,
                            DWORD busyWaitMilliseconds = kTrayPipeBusyWaitMilliseconds);
bool sendTrayJobNotSentBalloon(DWORD sessionId, const std::u16string& document, const std::u16string& printerName,
                               DWORD busyWaitMilliseconds = kTrayPipeBusyWaitMilliseconds);
// To the session the record names, whichever job it came with.
bool sendTrayFollowPrintEntry(const FollowPrintPrinter& printer,
                              DWORD busyWaitMilliseconds = kTrayPipeBusyWaitMilliseconds);
