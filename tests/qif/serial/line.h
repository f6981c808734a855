// What the serial messaging protocol puts on the line, as both ends of the tests say it.
#pragma once

#include "lib/wire/bytes.h"

namespace test {

inline const Bytes kResetBytes{0x10, 0x04, 0x00, 0x10, 0x01, 0x40};
inline const Bytes kEndOfTransfer{0x10, 0x17, 0x00};
inline const Bytes kPoll{0x05, '1'}, kOffer{0x05, '2'};

// A message as the line carries it: the sequence byte, DLE doubled, DLE RS and the checksum.
inline Bytes Frame(uint8_t sequence, ByteView message) {
  Bytes frame{sequence};
  uint8_t sum = 0;
  for (const uint8_t byte : message) {
    frame.push_back(byte);
    if (byte == 0x10) frame.push_back(byte);
    sum += byte;
  }
  frame.insert(frame.end(), {0x10, 0x1E, sum});
  if (sum == 0x10) frame.push_back(sum);
  return frame;
}

}  // namespace test
