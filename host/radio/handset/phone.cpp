/*
 * Runs one call at a time as a state machine driven by the user's keys and the server's messages.
 * Dial and OnSetup start a call through Begin, which wipes what the last one left; until then the
 * outcome of an ended call can still be read. OnMessage moves the state, and Show copies the
 * display, caller, signal and release reason out of each message. Voice runs beside this: Hear
 * decodes into a buffer of recent samples and Speak encodes whatever the microphone function
 * yields.
 */
#include "host/radio/handset/phone.h"

#include <cmath>
#include <numbers>
#include <utility>

#include "host/radio/handset/handset.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"
#include "proto/info_elements.h"
#include "proto/signal/app_cc.h"
#include "proto/signal/iwu.h"

namespace radio {
namespace {

using enum Phone::State;
using wire::Writer;

constexpr size_t kSampleRate = 8000;
constexpr double kToneAmplitude = 8000;

// What follows the element's first `head` octets; nothing when there is no such element.
std::optional<ByteView> Contents(ByteView element, size_t head) {
  // An element that is present but has no contents gives an empty view, which differs from
  // nothing: the caller then overwrites its value.
  return element.size() < head ? std::nullopt : std::optional{element.subspan(head)};
}

Bytes NgEnvelope(uint8_t code, ByteView parameters) {
  // Each message starts with its own length, which counts the code: one parameter octet gives {2,
  // code, parameter}.
  return Envelope(kSubNgMessages, Writer{}.u8(parameters.size() + 1).u8(code).bytes(parameters).view());
}

}  // namespace

Bytes Envelope(uint8_t type, ByteView data) {
  // Both lengths are single octets, so the fixed head, three octets of entry head and the data
  // must together stay within 255. Five octets of data give an entry length of 6 and an entry of 8
  // octets.
  const Bytes entry = Writer{}.u8(ESCAPE_FOR_EXTENSION).u8(data.size() + 1).u8(type).bytes(data).ToBytes();
  return Writer{}
      .u8(IWU_TO_IWU)
      .u8(kNgEnvelopeHead.size() + entry.size())
      .bytes(kNgEnvelopeHead)
      .bytes(entry)
      .ToBytes();
}

// --- The keys

void Phone::Dial(std::string_view digits, uint8_t service) {
  if (state_ != kIdle) return;
  Begin(kCalling);
  // Set after Begin, which clears it. The digits wait for the server's first message that is not a
  // release.
  keys_to_dial_ = digits;
  if (!handset_.SendMessage(CC_SETUP_prim,
                            Writer{}.u8(BASIC_SERVICE).u8(service).bytes(Capabilities()).view()))
    OnLinkLost();
}

// The server looks into the first envelope only.
void Phone::Answer(ByteView more_elements) {
  if (state_ != kRinging) return;
  state_ = kAnswering;
  handset_.SendMessage(CC_CONNECT_prim, Writer{}.bytes(more_elements).bytes(Capabilities()).view());
}

void Phone::HangUp(ByteView more_elements) {
  if (!InCall()) return;
  // The phone is idle again only when a release message comes or the link is lost.
  state_ = kReleasing;
  handset_.SendMessage(CC_RELEASE_prim,
                       Writer{}.u8(RELEASE_REASON).u8(kReleaseNormal).bytes(more_elements).view());
}

void Phone::SendKeys(std::string_view keys) {
  SendInfo(Writer{}.u8(MULTI_KEYPAD).u8(keys.size()).chars(keys).view());
}

void Phone::Hold(bool hold) {
  // Both sides must know the NG messages; otherwise the recall key does the work.
  if (call_.ng_offered && ng_capability != 0) return SendNg(PBX_NG_HOLD_ind, Octets<1>{hold});
  SendKeys(std::string(1, kKeyRecall));
}

void Phone::SendNg(uint8_t code, ByteView parameters) { SendInfo(NgEnvelope(code, parameters)); }

void Phone::SendNgNumber(uint8_t code, std::string_view digits) {
  SendNg(code, Writer{}.u8(kNumberTypeUnknown).u8(digits.size()).chars(digits).view());
}

void Phone::SendInfo(ByteView elements) {
  if (InCall()) handset_.SendMessage(CC_INFO_prim, elements);
}

Bytes Phone::Capabilities() const {
  return ng_capability == 0 ? Bytes{} : NgEnvelope(kNgHandsetCapability, Octets<1>{ng_capability});
}

void Phone::Begin(State state) {
  state_ = state;
  call_ = {};
  keys_to_dial_.clear();
  // The codec carries state from sample to sample, so each call starts afresh.
  encoder_ = decoder_ = {};
  heard_.clear();
}

// --- The server

bool Phone::OnMessage(uint8_t code, ByteView elements) {
  // Taken even when idle, so no feature asked after the phone sees a call message.
  if (code < CC_SETUP_prim || code > CC_RELEASE_COM_prim) return false;
  if (code == CC_SETUP_prim) {
    OnSetup(elements);
  } else if (code == CC_RELEASE_prim || code == CC_RELEASE_COM_prim) {
    // A release that finds the phone idle does not alter the record of the last call.
    if (std::exchange(state_, kIdle) != kIdle) Show(elements);
    // Answered in any state, which also completes the release of a firmware update's call. A
    // RELEASE_COM gets no answer.
    if (code == CC_RELEASE_prim)
      handset_.SendMessage(CC_RELEASE_COM_prim, Octets<2>{RELEASE_REASON, kReleaseNormal});
  } else if (InCall()) {
    OnProgress(code, elements);
  }
  return true;
}

// When it crosses the handset's own set-up, the server connects the two.
void Phone::OnSetup(ByteView elements) {
  if (state_ != kIdle) return;
  Begin(kRinging);
  call_.setup = wire::ToBytes(elements);
  Show(elements);
  // Goes out before on_ring, which may call Answer at once; the connect must follow the alerting.
  handset_.SendMessage(CC_ALERTING_prim);
  if (on_ring) on_ring();
}

void Phone::OnProgress(uint8_t code, ByteView elements) {
  if (code == CC_ALERTING_prim) call_.far_end_rings = true;
  if (code == CC_CONNECT_prim || code == CC_CONNECT_ACK_prim) state_ = kConnected;
  Show(elements);
  // Emptied as they are sent, so the digits go once: after Dial("102") the first reply brings a
  // keypad element with length 3 and "102".
  if (!keys_to_dial_.empty()) SendKeys(std::exchange(keys_to_dial_, {}));
}

void Phone::Show(ByteView elements) {
  // Text adds to what is shown until a clear character wipes it: "AB", clear, "C" leaves "C". An
  // element that is absent leaves its earlier value.
  if (const auto text = Contents(FindInfoElement(MULTI_DISPLAY, elements), 2)) {
    for (const uint8_t character : *text)
      character == kClearDisplay ? call_.display.clear()
                                 : call_.display.push_back(static_cast<char>(character));
  }
  if (const auto number = Contents(FindInfoElement(CALLING_PARTY_NUMBER, elements), 4))
    call_.caller = wire::AsText(*number);
  if (const auto signal = Contents(FindInfoElement(SIGNAL_ELEMENT, elements), 1))
    call_.signal = wire::Reader{*signal}.u8();
  if (const auto reason = Contents(FindInfoElement(RELEASE_REASON, elements), 1))
    call_.release_reason = wire::Reader{*reason}.u8();
  TakeNgMessages(elements);
}

void Phone::TakeNgMessages(ByteView elements) {
  // Three octets, as many as Envelope writes before the data. Without the element the reader is
  // empty and the loop does not run.
  wire::Reader messages{Contents(FindIwuSubElement(kSubNgMessages, elements), 3).value_or(ByteView{})};
  while (!messages.empty()) {
    wire::Reader message{messages.bytes(messages.u8())};
    const uint8_t code = message.u8();
    call_.ng_messages.push_back({code, wire::ToBytes(message.rest())});
    if (code == kNgServerCapability) call_.ng_offered = true;
    if (code == PBX_NG_RELEASE_req) SendNg(PBX_NG_RELEASE_cfm);
  }
}

void Phone::OnLinkLost() {
  if (std::exchange(state_, kIdle) != kIdle) call_.release_reason = kReleaseUserNotInRange;
}

// --- Voice

void Phone::SayTone(double frequency) {
  // The phase lives in the function object, so the tone runs on smoothly from one Speak to the
  // next. At 400 Hz a period takes 20 samples. The fmod keeps the phase small, and with it the
  // precision.
  microphone = [step = 2 * std::numbers::pi * frequency / kSampleRate, phase = 0.0]() mutable {
    phase = std::fmod(phase + step, 2 * std::numbers::pi);
    return static_cast<int16_t>(kToneAmplitude * std::sin(phase));
  };
}

// Once hung up, the earpiece is off: what the call carried ends there, and not with the voice that the base
// station passes on until the server has taken the path down, which a loaded server may be slow to do.
bool Phone::Hear(ByteView codes) {
  if (!InCall()) return true;
  for (const uint8_t code : codes) heard_.push_back(decoder_.Decode(code & kSilentCode));
  // Keeps the latest 8000 samples, one second of voice.
  if (heard_.size() > kSampleRate) heard_.erase(heard_.begin(), heard_.end() - kSampleRate);
  return true;
}

bool Phone::Speak(MutableBytes codes) {
  // With no microphone the codes stay as they were.
  if (!microphone) return false;
  for (uint8_t& code : codes) code = encoder_.Encode(microphone());
  return true;
}

}  // namespace radio
