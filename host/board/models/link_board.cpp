/*
 * Simulates a link FPGA that a CPU reaches through two windows, and switches voice between shelves
 * once a frame period. A read in the data window only leaves its word for the control window,
 * where the CPU polls the status and then collects it. Writes in the data window fill registers_,
 * which doubles as the connection map: each word names the bank and slot that an output slot or a
 * detector resource listens to. The first shelf gathers the streams of all shelves, switches them
 * and sends each its part, while any other shelf exchanges voice with the first alone. Streams
 * from other shelves wait in a queue per shelf until Switch takes one from each that it needs.
 */
#include "host/board/models/link_board.h"

#include <algorithm>
#include <utility>

#include "host/board/models/address_map.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"
#include "proto/device/shelf_link.h"

namespace board {
namespace {

enum ControlRegister : uint32_t {
  kStatus = 0x00,
  kReadData = 0x02,
  kUartReceive = 0x04,
  kInputs = 0x06,
  kOutputs = 0x08,
  kUartTransmit = 0x0A,
};

constexpr uint16_t kReadDone = 0x80;
constexpr uint16_t kUartReceived = 0x40;
constexpr uint16_t kWritePending = 0x10;
constexpr uint16_t kLinkReady = 0x08;
constexpr uint32_t kTsiControl = 0x2000;  // its start-up takes several words, of which only the last stays

// One word per detector resource starts here, in the same format as the slot connections: offset
// 0x1006 holds the source of resource 3.
constexpr uint32_t kDetectorInputs = 0x1000;
constexpr uint32_t kDetectorBlock = 0x2000;
constexpr uint32_t kDetectorFirst = 0x200A;
constexpr uint32_t kDetectorLast = 0x2016;

// The high byte, 0x80, names bank 128, beyond the eight that exist, so Source() yields silence.
// Every register starts with this value, and nothing is connected until it is written.
constexpr uint16_t kMute = 0x8000;
constexpr unsigned kMasterShelfNumber = 1;
constexpr unsigned kLastShelfBank = 7;
constexpr size_t kUartDepth = 16;
constexpr size_t kMaxVoiceDelay = 10;  // frame periods

bool IsOfDetector(uint32_t offset) { return offset >= kDetectorFirst && offset <= kDetectorLast; }

// The high byte of a code is the bank and the low byte the slot: 0x0203 is slot 3 of bank 2.
const VoiceFrame& Source(uint16_t code, const auto& banks) {
  return code >> 8 < std::ssize(banks) ? banks[code >> 8].Get(code & 0xFF) : kSilence;
}

}  // namespace

LinkBoard::LinkBoard(Chain& chain)
    : chain_(chain), registers_(kSerdesData.size / 2, kMute), detector_(kLinkDetectorIrq) {
  kernel::AddRegisters(kSerdesControl, {std::bind_front(&LinkBoard::ReadControl, this),
                                        std::bind_front(&LinkBoard::WriteControl, this)});
  kernel::AddRegisters(kSerdesData, {std::bind_front(&LinkBoard::ForwardRead, this),
                                     std::bind_front(&LinkBoard::ForwardWrite, this)});
  chain.Listen(Chain::Cable::kUart, [this](unsigned, ByteView bytes) { ReceiveOnUart(bytes); });
  chain.Listen(Chain::Cable::kVoice, std::bind_front(&LinkBoard::ReceiveVoice, this));
}

uint16_t LinkBoard::ReadControl(uint32_t offset) {
  switch (offset) {
    case kStatus:
      if (silent_) return 0;
      // The read-done bit follows read_data_, so it stays up until the word is collected.
      return kLinkReady | (read_data_ ? kReadDone : 0) | (uart_.empty() ? 0 : kUartReceived) |
             (write_pending_ ? kWritePending : 0);
    // Collecting the word also empties read_data_, which drops the read-done bit; a second read
    // gives 0.
    case kReadData: return std::exchange(read_data_, std::nullopt).value_or(0);
    case kInputs:
      return SERDES_STATUS_IN_SYNC | (chain_.is_first() ? SERDES_STATUS_FIRST : 0) |
             (chain_.is_last() ? SERDES_STATUS_LAST : 0);
    case kOutputs: return outputs_;
    case kUartReceive:
      if (!uart_.empty()) {
        const uint8_t byte = uart_.front();
        uart_.pop_front();
        return byte;
      }
  }
  return 0;
}

void LinkBoard::WriteControl(uint32_t offset, uint16_t value) {
  const uint8_t byte[] = {static_cast<uint8_t>(value)};
  if (offset == kOutputs) outputs_ = value;
  if (offset == kUartTransmit && !chain_.is_last())
    chain_.Send(chain_.shelf() + 1, Chain::Cable::kUart, byte);
}

void LinkBoard::ReceiveOnUart(ByteView bytes) {
  // On overflow the oldest bytes go: after 20 bytes without a read, the last 16 remain.
  uart_.insert(uart_.end(), bytes.begin(), bytes.end());
  while (uart_.size() > kUartDepth) uart_.pop_front();
}

// The CPU's own read gets nothing.
uint16_t LinkBoard::ForwardRead(uint32_t offset) {
  // A new read replaces a word not yet collected. Detector registers come from detector_, whose
  // state changes without any write to registers_.
  read_data_ = IsOfDetector(offset) ? detector_.Read(offset - kDetectorBlock) : registers_[offset / 2];
  return 0xFFFF;
}

void LinkBoard::ForwardWrite(uint32_t offset, uint16_t value) {
  registers_[offset / 2] = value;
  if (offset == kTsiControl) tsi_control_writes_.push_back(value);
  if (IsOfDetector(offset)) detector_.Write(offset - kDetectorBlock, value);
  // Below 0x1000 the unsigned subtraction wraps to a huge number, so one comparison checks both
  // ends of the range. Any write to a resource's source clears its detection, even one that
  // repeats the old value.
  if (const uint32_t resource = (offset - kDetectorInputs) / 2; resource < Detector::kResources)
    detector_.Rearm(resource);
}

// With three shelves, shelves 1, 2 and 3 get banks 0, 1 and 7. A solo shelf gets bank 7, not 0,
// because the test for the last shelf comes first.
unsigned LinkBoard::BankOf(unsigned shelf) const {
  return shelf == chain_.shelves() ? kLastShelfBank : shelf - 1;
}

VoiceStream LinkBoard::Output(unsigned bank, const Banks& inputs) const {
  VoiceStream output;
  // When no input sounds, no connection can yield sound, so the 256 lookups are skipped.
  if (std::ranges::all_of(inputs, [](const VoiceStream& input) { return input.sounding().empty(); }))
    return output;
  for (unsigned slot = 0; slot < kSlotsOfABank; ++slot)
    output.Set(slot, Source(registers_[bank * kSlotsOfABank + slot], inputs));
  return output;
}

// Must run once per frame period, as each call uses up one waiting stream per shelf it hears.
VoiceStream LinkBoard::Switch(const VoiceStream& from_shelf) {
  return chain_.is_first() ? SwitchAsMaster(from_shelf) : SwitchAsSlave(from_shelf);
}

// A solo shelf is the last one too.
VoiceStream LinkBoard::SwitchAsMaster(const VoiceStream& from_shelf) {
  Banks inputs;
  inputs[BankOf(kMasterShelfNumber)] = from_shelf;
  // All inputs are gathered before any output is made, since a slot of one shelf may listen to any
  // other shelf.
  for (unsigned shelf = 2; shelf <= chain_.shelves(); ++shelf) inputs[BankOf(shelf)] = TakeVoice(shelf);
  for (unsigned shelf = 2; shelf <= chain_.shelves(); ++shelf)
    SendVoice(shelf, Output(BankOf(shelf), inputs));
  for (unsigned resource = 0; resource < Detector::kResources; ++resource) {
    // Firing latches: the bit stays after the source falls silent, until ForwardWrite rearms the
    // resource.
    if (Source(registers_[kDetectorInputs / 2 + resource], inputs) != kSilence) detector_.Fire(resource);
  }
  return Output(BankOf(kMasterShelfNumber), inputs);
}

// Each side can hear only the other, whichever bank a register names.
VoiceStream LinkBoard::SwitchAsSlave(const VoiceStream& from_shelf) {
  Banks inputs;
  // With the same stream in all banks, only the slot of a code matters: 0x0005 and 0x0305 both
  // give slot 5. The output to the first shelf must be made before the banks are refilled with
  // what came from there.
  inputs.fill(from_shelf);
  SendVoice(kMasterShelfNumber, Output(BankOf(chain_.shelf()), inputs));
  inputs.fill(TakeVoice(kMasterShelfNumber));
  return Output(0, inputs);
}

void LinkBoard::SendVoice(unsigned shelf, const VoiceStream& stream) {
  wire::Writer out;
  // Only sounding slots are written, each as its number and frame. A silent period still sends a
  // stream, with no entries, and ReceiveVoice queues that as one period of silence.
  for (const auto& [slot, frame] : stream.sounding()) out.u8(slot).record(frame);
  chain_.Send(shelf, Chain::Cable::kVoice, out.view());
}

void LinkBoard::ReceiveVoice(unsigned shelf, ByteView bytes) {
  std::deque<VoiceStream>& waiting = voice_from_[shelf];
  // Dropping the oldest stream bounds the delay to ten frame periods when the sender's clock runs
  // ahead.
  if (waiting.size() == kMaxVoiceDelay) waiting.pop_front();
  VoiceStream& stream = waiting.emplace_back();
  for (wire::Reader in{bytes}; !in.empty();) {
    const uint8_t slot = in.u8();
    stream.Set(slot, in.record<VoiceFrame>());
  }
}

VoiceStream LinkBoard::TakeVoice(unsigned shelf) {
  std::deque<VoiceStream>& waiting = voice_from_[shelf];
  // A shelf that is late or has sent nothing is heard as silence for this period.
  if (waiting.empty()) return {};
  VoiceStream stream = std::move(waiting.front());
  waiting.pop_front();
  return stream;
}

}  // namespace board
