// The framing that the QIF, base-station and media-resource links share: a length and a type before each
// message.
#pragma once

#include "lib/qsf/stream.h"
#include "lib/wire/fields.h"

struct FrameHeader {
  be32 length;  // with this header
  be32 type;
};
static_assert(sizeof(FrameHeader) == 8);

// A whole frame, valid during the callback that gets it.
struct Frame {
  uint32_t type;
  ByteView body;
  ByteView bytes;  // header and body, for layouts that begin with a FrameHeader
};

Bytes MakeFrame(uint32_t type, ByteView body = {});

// The `message_length` of a Stream that takes one frame for each readable event. A length below that of the
// header counts as the header alone.
size_t FrameLength(ByteView received);

// The `on_data` of a Stream that carries frames. A frame longer than `max_length` is shown to `on_too_long`
// and ends the stream as kRefused. A length below that of the header counts as the header alone.
std::function<size_t(ByteView)> ReceiveFrames(size_t max_length, std::function<void(const Frame&)> on_frame,
                                              std::function<void(uint32_t length)> on_too_long = {});
