/*
 * Cuts the byte stream of a socket into frames and hands each to the owner's callback. OnData
 * takes one frame per call, and OnEnd turns the stream's end into a null frame or an error number.
 * A Receiver, shared by the stream's two callbacks, connects them to the queue.
 */
#include "server/core/socket_queue.h"

#include <cerrno>

namespace {

// The stream keeps this alive while a callback runs, even one that drops the queue.
struct Receiver {
  // Only a reference: the queue owns the stream, whose callbacks own this.
  SocketQueue& queue;
  SocketMessageCallback on_message;
  SocketErrorCallback on_error;
  // Carries the error number from OnData, which refuses the data, to OnEnd, which reports it.
  int refusal = 0;

  size_t OnData(ByteView received) {
    const auto* header = wire::View<FrameHeader>(received);
    if (!header) return 0;
    const size_t length = header->length;
    if (length < sizeof(FrameHeader) || length > kMaxSocketQueueFrame) {
      refusal = length < sizeof(FrameHeader) ? EBADMSG : EMSGSIZE;
      return Stream::kRefuse;
    }
    // Zero consumes nothing, so the bytes wait for the rest of the frame.
    if (received.size() < length) return 0;
    const ByteView bytes = received.first(length);
    const Frame frame{header->type, bytes.subspan(sizeof(FrameHeader)), bytes};
    on_message(queue, queue.user, &frame);
    // A local copy, because the callback may have dropped the queue.
    return length;
  }

  void OnEnd(StreamEnd end) const {
    switch (end.cause) {
      case StreamEnd::kClosedByPeer:
      // A connection that ends within a frame looks to the owner like an orderly close; the
      // partial frame is not reported.
      case StreamEnd::kCutShort: return on_message(queue, queue.user, nullptr);
      case StreamEnd::kFailed: return on_error(queue, queue.user, end.error);
      case StreamEnd::kPeerStalled: return on_error(queue, queue.user, ENOBUFS);
      case StreamEnd::kRefused: return on_error(queue, queue.user, refusal);
    }
  }
};

}  // namespace

SocketQueuePtr SocketQueueNew(Fd socket, SocketMessageCallback on_message, SocketErrorCallback on_error,
                              uint32_t user) {
  auto queue = std::make_unique<SocketQueue>();
  queue->user = user;
  const auto receiver =
      std::make_shared<Receiver>(Receiver{*queue, std::move(on_message), std::move(on_error)});
  queue->stream = Stream{std::move(socket),
                         {.name = "SocketQueue",
                          .on_data = [receiver](ByteView received) { return receiver->OnData(received); },
                          .on_end = [receiver](StreamEnd end) { receiver->OnEnd(end); }}};
  return queue;
}

bool SocketQueueSend(SocketQueue& queue, ByteView frame) { return queue.stream.Send(frame); }

bool SocketQueueSend(SocketQueue& queue, uint32_t type, ByteView body) {
  return SocketQueueSend(queue, MakeFrame(type, body));
}
