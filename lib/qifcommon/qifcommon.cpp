#include "lib/qifcommon/qifcommon.h"

#include "lib/qsf/qsf.h"

namespace {

void LogTooLong(uint32_t length) {
  LogMessage(kLogError, "%s (%s) - Message on socket to large (%u bytes)", "IReceiveQapMsg",
             QSFProgramName().c_str(), length);
}

void LogEnd(StreamEnd end) {
  const char* const program = QSFProgramName().c_str();
  switch (end.cause) {
    case StreamEnd::kClosedByPeer:
      return LogMessage(kLogError, "IReceiveQapMsg (%s) - Lost connection", program);
    case StreamEnd::kCutShort:
      return LogMessage(kLogError, "IReceiveQapMsg (%s) - Incomplete message", program);
    case StreamEnd::kFailed:
    case StreamEnd::kPeerStalled:
      return LogMessage(kLogError, "IReceiveQapMsg (%s) - Read on socket failed: %s", program, end.text());
    case StreamEnd::kRefused: return;  // logged with its length
  }
}

}  // namespace

Stream IReceiveQapMsg(Fd socket, size_t limit, QifLinkCallbacks callbacks) {
  auto on_end = [on_lost = std::move(callbacks.on_lost)](StreamEnd end) {
    LogEnd(end);
    on_lost();
  };
  return Stream{std::move(socket),
                {.name = callbacks.name,
                 .on_data = ReceiveFrames(limit - 1, std::move(callbacks.on_frame), LogTooLong),
                 .message_length = FrameLength,
                 .on_end = std::move(on_end),
                 .on_connected = std::move(callbacks.on_connected)}};
}

int IClientSend(Stream& link, ByteView frame) {
  if (link.Send(frame)) return 0;
  LogMessage(kLogError, "IClientSend (%s) - Send on socket failed", QSFProgramName().c_str());
  return -1;
}

int ISendQapMsg(Stream& link, Signal&& given, ProcessId to, Event event, SubEvent sub_event) {
  Signal signal = std::move(given);
  if (!link.is_open() || !signal) return -1;
  SignalHeader& header = signal.header();
  header.SignalLength = static_cast<uint32_t>(signal.size());
  header.DstProcessId = to;
  header.Event = event;
  header.SubEvent = sub_event;
  return IClientSend(link, MakeFrame(kQifSignalFrame, signal.bytes()));
}
