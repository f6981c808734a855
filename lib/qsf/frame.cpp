#include "lib/qsf/frame.h"

#include <algorithm>

#include "lib/wire/writer.h"

Bytes MakeFrame(uint32_t type, ByteView body) {
  Bytes frame(sizeof(FrameHeader) + body.size());
  wire::Writer{frame}.be32(frame.size()).be32(type).bytes(body);
  return frame;
}

size_t FrameLength(ByteView received) {
  const auto* header = wire::View<FrameHeader>(received);
  return header ? std::max<size_t>(header->length, sizeof(FrameHeader)) : sizeof(FrameHeader);
}

std::function<size_t(ByteView)> ReceiveFrames(size_t max_length, std::function<void(const Frame&)> on_frame,
                                              std::function<void(uint32_t)> on_too_long) {
  return [max_length, on_frame = std::move(on_frame),
          on_too_long = std::move(on_too_long)](ByteView received) -> size_t {
    const auto* header = wire::View<FrameHeader>(received);
    if (!header) return 0;
    const size_t length = FrameLength(received);
    if (length > max_length) {
      if (on_too_long) on_too_long(header->length);
      return Stream::kRefuse;
    }
    if (received.size() < length) return 0;
    const ByteView bytes = received.first(length);
    on_frame({.type = header->type, .body = bytes.subspan(sizeof(FrameHeader)), .bytes = bytes});
    return length;
  };
}
