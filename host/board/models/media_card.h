// The media-resource card in a backplane slot, as the server's CPU sees it: its control register with
// the power LED and the CPU's reset, the PLL counters, the UART to the card's CPU, and its 32 time slots.
// The card's own side, with its CPU and DSPs, is a machine of its own (media_board.h).
#pragma once

#include <array>
#include <utility>
#include <vector>

#include "host/board/models/card.h"
#include "host/board/models/card_cable.h"
#include "host/board/models/uart.h"

namespace board {

class MediaCard : public Card {
 public:
  static constexpr uint16_t kDevice = 0x0500;

  explicit MediaCard(unsigned slot);

  // Joins the slot to the card's CPU, which runs on a machine of its own ("board --media-card SLOT").
  void ConnectCable();

  uint16_t Read(uint32_t offset) override;
  void Write(uint32_t offset, uint16_t value) override;
  bool Interrupting() const override { return uart_.Interrupting(); }
  void ExchangeVoice(const VoiceStream& heard, VoiceStream& sent) override;
  std::optional<std::string> Operate(Words words) override;

  Uart& uart() { return uart_; }
  uint16_t control() const { return control_; }
  void SetPll(uint16_t out_of_lock, uint16_t prolong, uint16_t short_count) {
    pll_ = {out_of_lock, prolong, short_count};
  }

  // Every write to the card's registers, in order: offset and value.
  const std::vector<std::pair<uint32_t, uint16_t>>& writes() const { return writes_; }

  // What the card's CPU has been sent, and what it sends and hears on its time slots.
  const Bytes& to_cpu() const { return to_cpu_; }
  std::array<VoiceFrame, kTimeSlotsOfACard>& from_card() { return from_card_; }
  const std::array<VoiceFrame, kTimeSlotsOfACard>& to_card() const { return to_card_; }

 private:
  unsigned slot_;
  uint16_t control_ = 0x0011;  // the CPU runs
  uint16_t led_ = 0;
  std::array<uint16_t, 3> pll_{};
  Uart uart_;
  Bytes to_cpu_;
  std::vector<std::pair<uint32_t, uint16_t>> writes_;
  std::array<VoiceFrame, kTimeSlotsOfACard> from_card_;
  std::array<VoiceFrame, kTimeSlotsOfACard> to_card_;
  std::unique_ptr<CardCable> cable_;
};

}  // namespace board
