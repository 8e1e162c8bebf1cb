/*
 * Builds and parses the byte messages of the tray pipe. Each encoder puts the type byte first and
 * then the fields through a PipeWriter, and decodeTrayRequest reads them back with a PipeReader in
 * the same order, so a change to one side's field order needs the same change on the other. A
 * PipeFieldError from the reader becomes an empty result and does not reach the caller.
 */
#include "common/tray_messages.h"

#include "common/pipe_codec.h"

namespace {
constexpr char16_t kTrayPipePrefix[] = u"\\\\.\\pipe\\VelmoraClient261D4222-F4E9-11DC-9693-001A928B64FF";
}

std::u16string trayPipeName(uint32_t sessionId) {
  std::u16string name = kTrayPipePrefix;
  // The digits are ASCII, so widening each char gives the same character: session 12 appends
  // u"12".
  for (char c : std::to_string(sessionId)) name += static_cast<char16_t>(c);
  return name;
}

TrayMessage encodeTrayRequest(TrayRequestType type, const std::u16string& text) {
  pipecodec::PipeWriter w;
  w.u8(type);
  // An empty text is left out rather than written as an empty field, so the message is the type
  // byte alone; the decoder tests remaining() for type 0 to accept both forms.
  if (!text.empty()) w.wide(text);
  return w.take();
}

TrayMessage encodeTrayFollowPrintChoice(const std::u16string& queueUuid, const std::string& serverJobUuid,
                                        const std::u16string& document) {
  pipecodec::PipeWriter w;
  w.u8(TRAY_REQUEST_FOLLOW_PRINT_CHOICE).wide(queueUuid).narrow(serverJobUuid).wide(document);
  return w.take();
}

TrayMessage encodeTrayJobBalloon(TrayRequestType type, const std::u16string& document,
                                 const std::u16string& printerName) {
  pipecodec::PipeWriter w;
  w.u8(type).wide(document).wide(printerName);
  return w.take();
}

TrayMessage encodeTrayFollowPrintEntry(const FollowPrintPrinter& p) {
  pipecodec::PipeWriter w;
  w.u8(TRAY_REQUEST_FOLLOW_PRINT_ENTRY)
      .wide(p.printerName)
      .wide(p.printerLocation)
      .wide(p.printerModel)
      .wide(p.printerIp)
      .wide(p.printerLPRPort)
      .wide(p.printerComment)
      .narrow(p.printerId)
      .narrow(p.queueId)
      .narrow(p.queueUuid)
      .u16(p.printerNetPort);
  return w.take();
}

std::vector<uint8_t> encodeTrayReplyText(const std::u16string& text) {
  pipecodec::PipeWriter w;
  w.u8(TRAY_REPLY_TEXT).wide(text);
  return w.take();
}

std::optional<std::u16string> decodeTrayReplyText(const uint8_t* data, size_t size) {
  try {
    pipecodec::PipeReader r(data, size);
    if (r.u8() != TRAY_REPLY_TEXT) return std::nullopt;
    return r.wide();
  } catch (const pipecodec::PipeFieldError&) {
    return std::nullopt;
  }
}

std::optional<TrayRequest> decodeTrayRequest(const uint8_t* data, size_t size) {
  TrayRequest request;
  try {
    pipecodec::PipeReader r(data, size);
    // The enum's underlying type is uint8_t, so any byte is a valid value here; one without a case
    // goes to default and passes if it stands alone.
    request.type = static_cast<TrayRequestType>(r.u8());
    switch (request.type) {
      case TRAY_REQUEST_SERVER_MESSAGES:
        if (r.remaining() > 0) request.text = r.wide();
        break;
      case TRAY_REQUEST_FOLLOW_PRINT_CHOICE:
        request.text = r.wide();
        request.serverJobUuid = r.narrow();
        request.document = r.wide();
        break;
      case TRAY_REQUEST_JOB_SENT_BALLOON:
      case TRAY_REQUEST_JOB_NOT_SENT_BALLOON:
        request.document = r.wide();
        request.printerName = r.wide();
        break;
      case TRAY_REQUEST_FOLLOW_PRINT_ENTRY: {
        auto& p = request.printer;
        p.printerName = r.wide();
        p.printerLocation = r.wide();
        p.printerModel = r.wide();
        p.printerIp = r.wide();
        p.printerLPRPort = r.wide();
        p.printerComment = r.wide();
        p.printerId = r.narrow();
        p.queueId = r.narrow();
        p.queueUuid = r.narrow();
        p.printerNetPort = r.u16();
        break;
      }
      default:
        break;  // the other types carry no fields
    }
    // Leftover bytes mean the message does not match its type: type 1 followed by one more byte
    // gives nothing.
    if (r.remaining() != 0) return std::nullopt;
  } catch (const pipecodec::PipeFieldError&) {
    return std::nullopt;
  }
  return request;
}
