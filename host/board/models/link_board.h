// The link board behind the main FPGA's SerDes window: the primary time-slot interchange, its handover
// detector, the lines that tell a shelf its place in the chain, and the UART to the next shelf.
//
// The interchange has eight banks of 256 time slots. On the first shelf, bank 0 is the shelf itself, bank
// n - 1 is shelf n and bank 7 the last shelf. Any other shelf only joins its bank 0 to its own bank.
#pragma once

#include <array>
#include <deque>
#include <vector>

#include "host/board/models/chain.h"
#include "host/board/models/detector.h"
#include "host/board/models/time_slots.h"

namespace board {

class LinkBoard {
 public:
  static constexpr unsigned kSlotsOfABank = 256;

  explicit LinkBoard(Chain& chain);
  LinkBoard(const LinkBoard&) = delete;

  // The link FPGA's, by byte offset / 2.
  const std::vector<uint16_t>& registers() const { return registers_; }
  uint16_t outputs() const { return outputs_; }
  // Every word written to the TSI's control register, in order.
  const std::vector<uint16_t>& tsi_control_writes() const { return tsi_control_writes_; }

  void ReceiveOnUart(ByteView bytes);

  // A link FPGA that misbehaves, for tests that say so: its link is never ready and no read is answered.
  void set_silent(bool silent) { silent_ = silent; }
  // Or it shows a write pending for ever.
  void set_write_pending(bool pending) { write_pending_ = pending; }

  // One frame period: what the shelf gets back when it gives `from_shelf`.
  VoiceStream Switch(const VoiceStream& from_shelf);

 private:
  static constexpr unsigned kBanks = 8;
  using Banks = std::array<VoiceStream, kBanks>;

  uint16_t ReadControl(uint32_t offset);
  void WriteControl(uint32_t offset, uint16_t value);
  uint16_t ForwardRead(uint32_t offset);
  void ForwardWrite(uint32_t offset, uint16_t value);

  unsigned BankOf(unsigned shelf) const;
  VoiceStream Output(unsigned bank, const Banks& inputs) const;
  VoiceStream SwitchAsMaster(const VoiceStream& from_shelf);
  VoiceStream SwitchAsSlave(const VoiceStream& from_shelf);
  void SendVoice(unsigned shelf, const VoiceStream& stream);
  void ReceiveVoice(unsigned shelf, ByteView bytes);
  VoiceStream TakeVoice(unsigned shelf);

  Chain& chain_;
  std::vector<uint16_t> registers_;
  Detector detector_;
  std::optional<uint16_t> read_data_;
  uint16_t outputs_ = 0;
  bool silent_ = false;
  bool write_pending_ = false;
  std::vector<uint16_t> tsi_control_writes_;
  std::deque<uint8_t> uart_;
  std::map<unsigned, std::deque<VoiceStream>> voice_from_;  // by shelf; evens out their clocks
};

}  // namespace board
