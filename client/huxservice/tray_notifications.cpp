/*
 * Encodes one message per call and passes it, with the session and the busy wait, to the tray pipe
 * helpers. Requests made of a type and an optional text run from sendTrayRequest through
 * sendTrayRequestText to sendTrayMessage, the one function that keeps the pipe open for its
 * caller. The follow-print and balloon messages have their own encoders and go straight to
 * sendTrayPipeMessage. The helper's result is returned unchanged.
 */
#include "client/huxservice/tray_notifications.h"

bool sendTrayMessage(DWORD sessionId, TrayRequestType type, const std::u16string& text, ScopedHandle& pipe,
                     DWORD busyWaitMilliseconds) {
  return openTrayPipeAndWrite(sessionId, encodeTrayRequest(type, text), pipe, busyWaitMilliseconds);
}

bool sendTrayRequestText(DWORD sessionId, TrayRequestType type, const std::u16string& text,
                         DWORD busyWaitMilliseconds) {
  // Owns the pipe only for this call: its destructor closes it on return, whether the write
  // succeeded or not.
  ScopedHandle pipe;
  return sendTrayMessage(sessionId, type, text, pipe, busyWaitMilliseconds);
}

bool sendTrayRequest(DWORD sessionId, TrayRequestType type, DWORD busyWaitMilliseconds) {
  // With an empty text the message is the type byte alone; TRAY_REQUEST_SERVER_UNREACHABLE, for
  // example, goes out as the single byte 1.
  return sendTrayRequestText(sessionId, type, u"", busyWaitMilliseconds);
}

bool sendTrayFollowPrintChoice(DWORD sessionId, const std::u16string& queueUuid, const std::string& serverJobUuid,
                               const std::u16string& document, DWORD busyWaitMilliseconds) {
  return sendTrayPipeMessage(sessionId, encodeTrayFollowPrintChoice(queueUuid, serverJobUuid, document),
                             busyWaitMilliseconds);
}

bool sendTrayJobSentBalloon(DWORD sessionId, const std::u16string& document, const std::u16string& printerName,
                            DWORD busyWaitMilliseconds) {
  return sendTrayPipeMessage(sessionId, encodeTrayJobBalloon(TRAY_REQUEST_JOB_SENT_BALLOON, document, printerName),
                             busyWaitMilliseconds);
}

bool sendTrayJobNotSentBalloon(DWORD sessionId, const std::u16string& document, const std::u16string& printerName,
                               DWORD busyWaitMilliseconds) {
  // The same two fields in the same order as the job-sent balloon; only the type byte tells the
  // tray client which one to show.
  return sendTrayPipeMessage(sessionId,
                             encodeTrayJobBalloon(TRAY_REQUEST_JOB_NOT_SENT_BALLOON, document, printerName),
                             busyWaitMilliseconds);
}

bool sendTrayFollowPrintEntry(const FollowPrintPrinter& printer, DWORD busyWaitMilliseconds) {
  return sendTrayPipeMessage(printer.sessionId, encodeTrayFollowPrintEntry(printer), busyWaitMilliseconds);
}
