/*
 * Turns a PrintJobMessage into the bytes of one pipe message and back. Encoder and decoder walk
 * the same fields in the same order, so a change to one needs the same change in the other.
 */
#include "common/print_job_message.h"

#include "common/pipe_codec.h"

std::vector<uint8_t> encodePrintJobMessage(ServicePipeMessageType type, const PrintJobMessage& m) {
  pipecodec::PipeWriter w;
  w.u32(type);
  // Only the checked type puts these fields ahead of the common ones; a decoder given another type
  // would read each later field from the wrong place.
  if (type == MESSAGE_TYPE_PRINT_JOB_CHECKED) w.u32(m.checkedVersion).narrow(m.serverJobUuid).i32(m.checkResult);
  w.u32(m.spoolerJobId)
      .narrow(m.jobText)
      .wide(m.userDomain)
      .u32(m.sessionId)
      .u32(m.logonIdLow)
      .u32(m.logonIdHigh)
      .narrow(m.printRequestText)
      .wide(m.spoolFilePath)
      .u8(m.requestKind)
      .narrow(m.clientAddress)
      .bytes(m.blob.data(), m.blob.size());
  return w.take();
}

std::optional<PrintJobMessage> decodePrintJobMessage(ServicePipeMessageType type, const uint8_t* body, size_t size) {
  PrintJobMessage m;
  try {
    pipecodec::PipeReader r(body, size);
    if (type == MESSAGE_TYPE_PRINT_JOB_CHECKED) {
      m.checkedVersion = r.u32();
      m.serverJobUuid = r.narrow();
      m.checkResult = r.i32();
    }
    m.spoolerJobId = r.u32();
    m.jobText = r.narrow();
    m.userDomain = r.wide();
    m.sessionId = r.u32();
    m.logonIdLow = r.u32();
    m.logonIdHigh = r.u32();
    m.printRequestText = r.narrow();
    m.spoolFilePath = r.wide();
    m.requestKind = r.u8();
    m.clientAddress = r.narrow();
    // The blob carries no length of its own here, so it must stay last.
    m.blob.assign(r.position(), r.position() + r.remaining());
  } catch (const pipecodec::PipeFieldError&) {
    return std::nullopt;
  }
  return m;
}
