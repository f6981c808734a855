#include "host/radio/handset/firmware.h"

#include "host/radio/handset/handset.h"
#include "host/radio/handset/phone.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"
#include "proto/dect_elements.h"
#include "proto/info_elements.h"
#include "proto/signal/iwu.h"

namespace radio {
namespace {

using enum FirmwareUpdate::State;

// Of its link, as it reports it with each piece of news: good enough that the server traces it as normal.
constexpr uint8_t kLinkQuality = 63;
constexpr uint8_t kRssi = 80;

// The server starts the data link only when its channel is ready, and forgets a "ready" that comes before;
// so the handset says it again until the first block comes.
constexpr std::chrono::milliseconds kReadyRepeat = 5s;

bool IsCallMessage(uint8_t code) { return code >= CC_SETUP_prim && code <= CC_RELEASE_COM_prim; }

}  // namespace

Bytes FirmwareImage(ByteView firmware) {
  const FirmwareImageHead head{static_cast<uint32_t>(sizeof(FirmwareImageHead) + firmware.size()),
                               suota::crc16(suota::kCrcStart, firmware)};
  return wire::Writer{}.record(head).bytes(firmware).ToBytes();
}

bool FirmwareUpdate::OnMessage(uint8_t code, ByteView elements) {
  if (!IsCallMessage(code)) return false;
  if (code == CC_SETUP_prim) {
    if (FindIwuSubElement(kSubSuotaSetup, elements).empty() ||
        handset_.phone().state() != Phone::State::kIdle)
      return state_ != kIdle;
    Begin();
    return true;
  }
  if (state_ == kIdle) return false;
  if (code == CC_RELEASE_prim || code == CC_RELEASE_COM_prim) {
    End();
    return false;  // the phone completes the release
  }
  if (code == CC_CONNECT_ACK_prim && state_ == kAnswering) {
    state_ = kReceiving;
    SayReady();
  }
  return true;
}

// It does not ring.
void FirmwareUpdate::Begin() {
  End();
  image_.clear();
  result_.reset();
  receiver_ = BlockReceiver{[this](ByteView data) { OnBlock(data); }};
  state_ = kAnswering;
  handset_.SendMessage(CC_ALERTING_prim);
  handset_.SendMessage(CC_CONNECT_prim);
}

void FirmwareUpdate::SayReady() {
  Report(kSuotaReady);
  ready_timer_ = NewTimeout([this] { SayReady(); }, kReadyRepeat);
}

void FirmwareUpdate::OnBlock(ByteView data) {
  DeleteTimer(ready_timer_);
  if (result_) return;
  image_.insert(image_.end(), data.begin(), data.end());
  if (image_.size() < sizeof(FirmwareImageHead)) return;
  const auto head = wire::Reader{image_}.record<FirmwareImageHead>();
  if (image_.size() < head.length) return;
  const bool intact = image_.size() == head.length &&
                      head.crc == suota::crc16(suota::kCrcStart, ByteView{image_}.subspan(sizeof(head)));
  result_ = intact ? kSuotaCrcOk : kSuotaCrcFail;
  Report(*result_);
}

void FirmwareUpdate::Report(uint8_t command) {
  handset_.SendMessage(CC_INFO_prim, Envelope(kSubSuotaInfo, Octets<5>{command, kLinkQuality, kRssi, 0, 0}));
}

bool FirmwareUpdate::Hear(ByteView codes) {
  if (state_ != kReceiving) return false;
  receiver_.Hear(codes);
  return true;
}

// The microphone stays silent while the handset talks to the data link.
bool FirmwareUpdate::Speak(MutableBytes codes) {
  if (state_ == kIdle) return false;
  receiver_.Speak(codes);
  return true;
}

void FirmwareUpdate::End() {
  state_ = kIdle;
  DeleteTimer(ready_timer_);
}

}  // namespace radio
