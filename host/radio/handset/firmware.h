// A handset's firmware update, which the server runs as a silent call. The handset answers a set-up that
// carries the firmware sub-element, says on connection that it is ready to receive, takes the image over the
// call's voice path (block_receiver.h), and once it has all of it says whether the image's CRC was right.
//
// An image for a simulated handset is a FirmwareImageHead and then the firmware; FirmwareImage makes one.
#pragma once

#include <optional>

#include "host/radio/handset/block_receiver.h"
#include "host/radio/handset/feature.h"
#include "lib/qsf/timer.h"

namespace radio {

class Handset;

struct FirmwareImageHead {
  le32 length;  // of the whole image
  le16 crc;     // CRC-16 of what follows the head, as on the data link
};
static_assert(sizeof(FirmwareImageHead) == 6);

Bytes FirmwareImage(ByteView firmware);

class FirmwareUpdate : public Feature {
 public:
  enum class State { kIdle, kAnswering, kReceiving };

  explicit FirmwareUpdate(Handset& handset) : handset_(handset) {}

  State state() const { return state_; }
  // Of the latest update: what has arrived of its image, and the command that ended it (32 or 33).
  const Bytes& image() const { return image_; }
  std::optional<uint8_t> result() const { return result_; }
  const BlockReceiver::Counters& link() const { return receiver_.counters(); }

 private:
  bool OnMessage(uint8_t code, ByteView elements) override;
  void OnLinkLost() override { End(); }
  bool Hear(ByteView codes) override;
  bool Speak(MutableBytes codes) override;

  void Begin();
  void SayReady();
  void OnBlock(ByteView data);
  void Report(uint8_t command);
  void End();

  Handset& handset_;
  State state_ = State::kIdle;
  BlockReceiver receiver_{[this](ByteView data) { OnBlock(data); }};
  Timer ready_timer_;
  Bytes image_;
  std::optional<uint8_t> result_;
};

}  // namespace radio
