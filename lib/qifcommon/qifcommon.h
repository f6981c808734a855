// An interface process's end of a QIF link: frames out, frames in, and signals inside frames.
#pragma once

#include "lib/qsf/frame.h"
#include "lib/qsf/signal.h"

// The type of the frame whose body is one signal.
inline constexpr uint32_t kQifSignalFrame = 90;

// A frame of this many bytes or more ends the link.
inline constexpr size_t kQifFrameLimit = 1100;

struct QifLinkCallbacks {
  std::function<void(const Frame&)> on_frame;
  std::function<void()> on_lost;       // after the cause has been logged
  std::function<void()> on_connected;  // for a socket whose connect() is still under way
  const char* name = "QIF link";       // of its I/O handler
};

// Starts receiving on `socket`: each frame is collected until it is whole. One of `limit` bytes or more, the
// end of the stream and a read error lose the link. A readable event takes one frame, so that a burst from
// the server is served in turns with the program's other handlers.
[[nodiscard]] Stream IReceiveQapMsg(Fd socket, size_t limit, QifLinkCallbacks callbacks);

// Both return 0, or -1 when the link is down or the send failed.
int IClientSend(Stream& link, ByteView frame);
int ISendQapMsg(Stream& link, Signal&& given, ProcessId to, Event event, SubEvent sub_event);
