// What the EMD service hands the engineering console (CMD_MODE_PRIMITIVE). Each signal carries the console
// user's origin in its originating-sender bytes.
#pragma once

#include "proto/signal/ids.h"

// clang-format off
inline constexpr SubEvent CMD_MODE_LINE_ind        = 0;  // one typed line: an EMD header, the text and a NUL
inline constexpr SubEvent CMD_MODE_SOURCE_GONE_ind = 1;  // a bare header: the user's connection has closed
// clang-format on
