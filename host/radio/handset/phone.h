// A handset's calls: its keys, its display, its ringer, its microphone and its earpiece.
#pragma once

#include <functional>
#include <string>

#include "host/radio/handset/feature.h"
#include "lib/qcodec/g726.h"
#include "proto/dect_elements.h"

namespace radio {

class Handset;

// An IWU-TO-IWU element that holds one sub-element.
Bytes Envelope(uint8_t type, ByteView data);

class Phone : public Feature {
 public:
  enum class State { kIdle, kCalling, kRinging, kAnswering, kConnected, kReleasing };

  struct NgMessage {
    uint8_t code;
    Bytes parameters;
  };

  // What the server has said in this call, or in the last one.
  struct Call {
    std::string display;
    std::string caller;                // the calling party's number
    uint8_t signal = kSignalTonesOff;  // the latest tone or ringing pattern
    bool far_end_rings = false;
    bool ng_offered = false;
    std::vector<NgMessage> ng_messages;
    Bytes setup;                            // the elements of an incoming call
    std::optional<uint8_t> release_reason;  // where one was given, or the link was lost
  };

  static constexpr uint8_t kAllNgCapabilities = 0xE0;

  explicit Phone(Handset& handset) : handset_(handset) {}

  // Goes off hook, and keys the digits when the line is there. Each of these does nothing in a state where
  // its key would do nothing.
  void Dial(std::string_view digits = {}, uint8_t service = kServiceNormalCall);
  void Answer(ByteView more_elements = {});
  void HangUp(ByteView more_elements = {});  // also rejects
  void SendKeys(std::string_view keys);

  // By an NG message where the server has offered those, else by the R key.
  void Hold(bool hold = true);

  void SendNg(uint8_t code, ByteView parameters = {});
  void SendNgNumber(uint8_t code, std::string_view digits);  // a new call, or a transfer
  void SendInfo(ByteView elements);

  State state() const { return state_; }
  const Call& call() const { return call_; }

  // 0 is silence.
  void SayTone(double frequency);

  // The last second of this call, or of the last one, up to its hang-up, in 16-bit samples.
  const std::vector<int16_t>& heard() const { return heard_; }

  uint8_t ng_capability = kAllNgCapabilities;  // 0: it knows no NG messages
  std::function<int16_t()> microphone;         // gives the next sample
  std::function<void()> on_ring;               // may answer or reject

 private:
  bool OnMessage(uint8_t code, ByteView elements) override;
  void OnLinkLost() override;
  bool Hear(ByteView codes) override;
  bool Speak(MutableBytes codes) override;

  void Begin(State state);
  void OnSetup(ByteView elements);
  void OnProgress(uint8_t code, ByteView elements);
  void Show(ByteView elements);
  void TakeNgMessages(ByteView elements);
  Bytes Capabilities() const;
  bool InCall() const { return state_ != State::kIdle && state_ != State::kReleasing; }

  Handset& handset_;
  State state_ = State::kIdle;
  Call call_;
  std::string keys_to_dial_;

  g726::Coder encoder_;
  g726::Coder decoder_;
  std::vector<int16_t> heard_;
};

}  // namespace radio
