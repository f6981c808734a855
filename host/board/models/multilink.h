// The multi-link controller in the main FPGA. While its token is enabled it sends at once, and every shelf
// whose controller runs receives the frame, the sender too.
#pragma once

#include <array>
#include <deque>

#include "host/board/models/address_map.h"
#include "host/board/models/chain.h"

namespace board {

class Multilink {
 public:
  explicit Multilink(Chain& chain);
  Multilink(const Multilink&) = delete;

  // The words that wait for the token.
  const std::deque<uint16_t>& transmit_fifo() const { return transmit_; }

  // Without the effects of a read.
  uint16_t Peek(uint32_t offset) const;

  // A damaged frame arrives: 2 DLE, 3 length, 4 checksum, 5 STX or 6 ETX error.
  void ReceiveError(uint8_t status);

 private:
  uint16_t Read(uint32_t offset);
  void Write(uint32_t offset, uint16_t value);
  uint16_t Status() const;
  bool ControlHas(uint16_t bits) const;
  void Transmit();
  void ReceiveFrame(ByteView frame);
  void FillReceiveFifo();

  Chain& chain_;
  std::array<uint16_t, kMultilink.size / 2> settings_{};
  uint32_t tokens_ = 0;
  std::deque<uint16_t> transmit_;
  Bytes frame_on_the_wire_;
  std::deque<uint16_t> receive_;
  // The real bus is slow enough for the driver to keep up. Here frames wait until the FIFO has room.
  std::deque<std::vector<uint16_t>> arriving_;
};

}  // namespace board
