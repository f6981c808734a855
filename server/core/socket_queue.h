// A connection that carries frames of {length, type, body}: the links to base stations and media resources.
#pragma once

#include "lib/qsf/frame.h"

inline constexpr size_t kMaxSocketQueueFrame = 8192;

// The queue owns its socket. `user` is the owner's number for the connection, such as an index.
struct SocketQueue {
  Stream stream;
  uint32_t user = 0;
};

// Dropping it closes the socket, also from inside one of its callbacks. None comes after that.
using SocketQueuePtr = std::unique_ptr<SocketQueue>;

// Called for each whole frame, and with null when the peer has closed the connection.
using SocketMessageCallback = std::function<void(SocketQueue& queue, uint32_t user, const Frame* frame)>;

// The connection is over: EBADMSG for a frame shorter than its header, EMSGSIZE for one above
// kMaxSocketQueueFrame, ENOBUFS for a peer that has stopped reading, or the socket's error, such as
// ECONNRESET.
using SocketErrorCallback = std::function<void(SocketQueue& queue, uint32_t user, int error)>;

[[nodiscard]] SocketQueuePtr SocketQueueNew(Fd socket, SocketMessageCallback on_message,
                                            SocketErrorCallback on_error, uint32_t user = 0);

// What the socket does not take at once is sent later. A failure is also reported to the error callback,
// from the loop.
bool SocketQueueSend(SocketQueue& queue, ByteView frame);
bool SocketQueueSend(SocketQueue& queue, uint32_t type, ByteView body);

inline void SocketQueueSetUserData(SocketQueue& queue, uint32_t user) { queue.user = user; }
inline int SocketQueueGetFd(const SocketQueue& queue) { return queue.stream.fd(); }
inline void SocketQueueClose(SocketQueuePtr& queue) { queue.reset(); }
