// One request and its answer over a stream socket, for where there is no event loop yet: the start of a
// program, or a command.
#pragma once

#include <chrono>

#include "lib/qsf/frame.h"

// Sends the frame `request` and returns the body of the next frame, reading nothing beyond it. Gives nothing
// when that is not of `answer_type`, is longer than `max_length` or has not come within `timeout`.
std::optional<Bytes> CallAndWait(int socket, ByteView request, uint32_t answer_type, size_t max_length,
                                 std::chrono::milliseconds timeout);
