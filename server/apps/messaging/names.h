// The trace names of the messaging codes and of the handsets' status reports.
#pragma once

#include <cstdint>

#include "lib/wire/bytes.h"

namespace app_ss {

const char* MsfName(uint8_t code);
// The name of a status report and up to ten of its octets. The text lasts until the next call.
const char* PpStatusName(uint8_t sub_code, uint8_t element_length, ByteView data);

}  // namespace app_ss
