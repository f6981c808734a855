/*
 * Plays a media card as seen from the backplane, with registers, a UART and 32 voice slots. The
 * far side is either a cable to another machine or a test that sets and reads the members
 * directly. Bytes that the UART transmits gather in to_cpu_, and ExchangeVoice moves them on
 * together with the voice when there is a cable.
 */
#include "host/board/models/media_card.h"

#include "lib/qsf/text.h"

namespace board {
namespace {

enum Register : uint32_t {
  kControl = 0x0000,
  kLed = 0x0002,
  kPllOutOfLock = 0x0006,
  kPllProlong = 0x0008,
  kPllShort = 0x000A,
};

constexpr uint32_t kUart = 0x2000;
constexpr uint32_t kUartEnd = 0x2010;

}  // namespace

// The slot goes into the low bits of the serial number, so that cards in different slots differ:
// slot 3 gives 0x01030003.
MediaCard::MediaCard(unsigned slot)
    : Card(MakeEeprom({.device = kDevice, .pcs = "02B_", .serial_no = 0x01030000 | slot})), slot_(slot) {
  from_card_.fill(kSilence);
  to_card_.fill(kSilence);
  uart_.on_transmit = [this](uint8_t byte) { to_cpu_.push_back(byte); };
}

uint16_t MediaCard::Read(uint32_t offset) {
  if (offset >= kUart && offset < kUartEnd) return uart_.Read(offset - kUart);
  switch (offset) {
    case kControl: return control_;
    case kLed: return led_;
    case kPllOutOfLock: return pll_[0];
    case kPllProlong: return pll_[1];
    case kPllShort: return pll_[2];
    default: return 0xFFFF;
  }
}

void MediaCard::Write(uint32_t offset, uint16_t value) {
  // Logged before decoding, so writes to the UART and to offsets that ignore them, such as the PLL
  // counters, appear too.
  writes_.emplace_back(offset, value);
  if (offset >= kUart && offset < kUartEnd) return uart_.Write(offset - kUart, value);
  if (offset == kControl) control_ = value;
  if (offset == kLed) led_ = value;
}

void MediaCard::ConnectCable() {
  cable_ = std::make_unique<CardCable>(slot_, CardCable::End::kBackplane);
  cable_->on_serial = [this](ByteView bytes) { uart_.Receive(bytes); };
}

// With the cable, the serial line is emptied once a frame period too.
void MediaCard::ExchangeVoice(const VoiceStream& heard, VoiceStream& sent) {
  VoiceStream to_cpu;
  const VoiceStream from_cpu = cable_ ? cable_->TakeVoice() : VoiceStream{};
  for (unsigned n = 0; n < kTimeSlotsOfACard; ++n) {
    // Slots lie one after another on the backplane, 32 channels each: channel 5 of slot 2 is time
    // slot 69.
    to_card_[n] = heard.Get(slot_ * kTimeSlotsOfACard + n);
    to_cpu.Set(n, to_card_[n]);
    // Without a cable from_card_ keeps what was put there, and the same frames go out every
    // period.
    if (cable_) from_card_[n] = from_cpu.Get(n);
    sent.Set(slot_ * kTimeSlotsOfACard + n, from_card_[n]);
  }
  if (!cable_) return;
  cable_->SendVoice(to_cpu);
  cable_->SendSerial(to_cpu_);
  // Emptied once handed to the cable, or the same bytes would go again next period. Without a
  // cable they stay for to_cpu().
  to_cpu_.clear();
}

// "pll A B C" sets the counters; "serial HEX" lets the card's CPU send bytes.
std::optional<std::string> MediaCard::Operate(Words words) {
  if (words.size() == 4 && words[0] == "pll") {
    const auto a = ParseNumber<uint16_t>(words[1]), b = ParseNumber<uint16_t>(words[2]),
               c = ParseNumber<uint16_t>(words[3]);
    // All three numbers must parse before any counter changes. An empty string reports success,
    // and nullopt a command that was not carried out.
    if (!a || !b || !c) return std::nullopt;
    SetPll(*a, *b, *c);
    return "";
  }
  if (words.size() == 2 && words[0] == "serial") {
    const std::optional<Bytes> bytes = wire::FromHex(words[1]);
    if (!bytes) return std::nullopt;
    uart_.Receive(*bytes);
    return "";
  }
  return std::nullopt;
}

}  // namespace board
