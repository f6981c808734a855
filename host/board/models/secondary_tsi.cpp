/*
 * Switches voice one frame period at a time: each destination's register names a source, and
 * Switch copies that source's frame to it. Source looks a code up among the shelf's slots and the
 * link board's, and a write to a detector's input register re-arms the detector that Switch fires.
 */
#include "host/board/models/secondary_tsi.h"

#include "host/board/models/address_map.h"
#include "proto/device/tsi.h"

namespace board {
namespace {

constexpr unsigned kFirstOfLink = 512;
constexpr unsigned kFirstDetectorInput = 0x340;

}  // namespace

SecondaryTsi::SecondaryTsi(LinkBoard* link)
    : link_(link), registers_(kSecondaryTsi.size / 2, SEC_TSI_MUTE), detector_(kMainDetectorIrq) {
  kernel::AddRegisters(kSecondaryTsi,
                       {[this](uint32_t offset) { return registers_[offset / 2]; },
                        [this](uint32_t offset, uint16_t value) { Write(offset / 2, value); }});
  kernel::AddRegisters(kMainDetector, {std::bind_front(&Detector::Read, &detector_),
                                       std::bind_front(&Detector::Write, &detector_)});
}

void SecondaryTsi::Write(uint32_t index, uint16_t value) {
  registers_[index] = value;
  // Below 0x340 the unsigned difference wraps to a huge number, so one comparison checks both ends
  // of the range.
  if (index - kFirstDetectorInput < Detector::kResources) detector_.Rearm(index - kFirstDetectorInput);
}

const VoiceFrame& SecondaryTsi::Source(uint16_t code, const VoiceStream& sent,
                                       const VoiceStream& from_link) const {
  if (link_ && code - kFirstOfLink < LinkBoard::kSlotsOfABank) return from_link.Get(code - kFirstOfLink);
  // Code 7 is time slot 3; an even code is silence.
  return code < SEC_TSI_MUTE && code % 2 == 1 ? sent.Get(code / 2) : kSilence;
}

VoiceStream SecondaryTsi::Switch(const VoiceStream& sent) {
  VoiceStream from_link;
  if (link_) {
    VoiceStream to_link;
    // from_link is still empty here, so a link slot that names another link slot as its source
    // sends silence.
    for (unsigned slot = 0; !sent.sounding().empty() && slot < LinkBoard::kSlotsOfABank; ++slot) {
      to_link.Set(slot, Source(registers_[kFirstOfLink + slot], sent, from_link));
    }
    from_link = link_->Switch(to_link);
  }

  VoiceStream heard;
  if (sent.sounding().empty() && from_link.sounding().empty()) return heard;
  for (unsigned slot = 0; slot < kTimeSlots; ++slot)
    heard.Set(slot, Source(registers_[2 * slot + 1], sent, from_link));
  for (unsigned resource = 0; resource < Detector::kResources; ++resource) {
    if (Source(registers_[kFirstDetectorInput + resource], sent, from_link) != kSilence)
      detector_.Fire(resource);
  }
  return heard;
}

}  // namespace board
