/*
 * Plays the user's side of messaging dialogues with the server. OnMessage tracks whether a
 * dialogue is open and unpacks each facility message; OnElement records the element and, unless
 * the handset is silent, answers it with Send and in some cases ends the dialogue. Send opens a
 * dialogue when none is open, so an answer has to go out before the release. Broadcasts are only
 * stored and touch no dialogue.
 */
#include "host/radio/handset/messaging.h"

#include <utility>

#include "host/radio/handset/handset.h"
#include "host/radio/handset/phone.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"
#include "proto/dect_elements.h"
#include "proto/info_elements.h"
#include "proto/signal/iwu.h"

namespace radio {
namespace {

constexpr uint8_t kNormalReleaseType = 0;
constexpr uint8_t kSetupFlag = 0;
constexpr uint8_t kFirstTextDiscriminator = 0x80;
constexpr uint8_t kLastTextDiscriminator = 0x8F;
constexpr uint8_t kFirstDataDiscriminator = 0xD0;
constexpr uint8_t kLastDataDiscriminator = 0xEF;
constexpr uint8_t kAlarmTest = 0x36;  // status types
constexpr uint8_t kAlarmTestResult = 0x37;
constexpr uint8_t kTextCall = 0x80;  // of a display's first octet: the user is to answer

constexpr uint8_t kNvWrite = 7;  // NV item actions
constexpr uint8_t kNvRead = 8;
constexpr uint8_t kNvReadAnswer = 9;

// A display with a text that asks for no answer: the user reads it and the dialogue ends. A cleared display
// or a question keeps it open.
bool IsMessage(ByteView display) {
  // For example {0x00, 'H'} is a message, {0x80, 'H'} a question and {0x00, 0} a cleared display.
  return display.size() >= 2 && !(display[0] & kTextCall) && display[1] != 0;
}

}  // namespace

void Messaging::Send(MsfElement code, ByteView data) {
  // If the set-up cannot be sent, the element is dropped and no dialogue is marked open.
  if (!in_dialogue_ && !handset_.SendMessage(SS_SETUP_prim, Octets<1>{kSetupFlag})) return;
  in_dialogue_ = true;
  handset_.SendMessage(SS_FACILITY_prim, Envelope(static_cast<uint8_t>(code), data));
}

void Messaging::EndAnswered() {
  if (!keeps_dialogue) Release();
}

void Messaging::Release(uint8_t reason) {
  // The flag falls before the message goes, so a second call sends no second release.
  if (!std::exchange(in_dialogue_, false)) return;
  handset_.SendMessage(SS_RELEASE_prim, Octets<3>{kNormalReleaseType, RELEASE_REASON, reason});
}

bool Messaging::OnMessage(uint8_t code, ByteView payload) {
  switch (code) {
    case SS_SETUP_prim: in_dialogue_ = true; return true;
    case SS_RELEASE_prim: in_dialogue_ = false; return true;
    case SS_FACILITY_prim: break;
    default: return false;
  }
  // The envelope holds one entry {ESCAPE_FOR_EXTENSION, length, code, data}. A message-waiting count comes in
  // another element.
  if (const ByteView facility = FindInfoElement(FACILITY, payload); !facility.empty()) {
    facility_ = wire::ToBytes(facility);
    // A count alone, as the message-waiting one comes, is a message too.
    if (FindInfoElement(IWU_TO_IWU, payload).empty()) {
      if (!silent) EndAnswered();
      return true;
    }
  }
  envelope_ = wire::ToBytes(FindInfoElement(IWU_TO_IWU, payload));
  wire::Reader in{envelope_};
  // Skips the element's code and length octets and the fixed head, as Envelope writes them.
  in.skip(2 + kNgEnvelopeHead.size());
  const bool is_entry = in.u8() == ESCAPE_FOR_EXTENSION;
  const uint8_t length = in.u8();
  const auto element = static_cast<MsfElement>(in.u8());
  // The length counts the code as well: 4 means three octets of data. The test keeps a 0 from
  // going negative.
  const ByteView data = in.bytes(length > 0 ? length - 1 : 0);
  // A cut-off entry is not acted on, but the message still counts as taken.
  if (is_entry && in.ok()) OnElement(element, data);
  return true;
}

void Messaging::OnElement(MsfElement code, ByteView data) {
  // Recorded first, so that a silent handset shows in received() what it was sent.
  received_.push_back({code, wire::ToBytes(data)});
  if (silent) return;
  if (code == MsfElement::kStandbyText) {
    standby_text_.assign(data.begin(), data.end());
    // The confirmation leaves the dialogue open.
    Send(MsfElement::kStandbyTextCfm, Octets<1>{standby_confirmation});
  } else if (code == MsfElement::kSms || code == MsfElement::kExtenHwReq) {
    const Bytes& answer = code == MsfElement::kSms ? sms_response : exten_hw_answer;
    if (!answer.empty())
      Send(code == MsfElement::kSms ? MsfElement::kSmsResponse : MsfElement::kExtenHwInd, answer);
    // Runs even with no answer set: an empty answer omits the reply, not the release.
    EndAnswered();
  } else if (code == MsfElement::kDisplay && IsMessage(data)) {
    EndAnswered();
  } else if (code == MsfElement::kCss && !css_answer.empty()) {
    Send(MsfElement::kCss, css_answer);
  } else if (code == MsfElement::kNvData) {
    OnNvData(data);
  } else if (code == MsfElement::kPpStatus && !data.empty() && data[0] == kAlarmTest &&
             !alarm_test_result.empty()) {
    wire::Writer result;
    result.u8(kAlarmTestResult).bytes(alarm_test_result);
    Send(MsfElement::kPpStatus, result.view());
    EndAnswered();
  }
}

// An item: action, element type, element number (little-endian), then the item's octets.
void Messaging::OnNvData(ByteView item) {
  wire::Reader in{item};
  const uint8_t action = in.u8();
  const uint8_t type = in.u8();
  const uint16_t element = in.le16();
  // An item needs its four leading octets; a shorter one is ignored.
  if (!in.ok()) return;
  if (action == kNvWrite) {
    nv_items[{type, element}] = wire::ToBytes(in.rest());
  } else if (action == kNvRead) {
    wire::Writer answer;
    // The index creates an item that was never written, so a read of it is answered with the four
    // leading octets alone. A read of {8, 2, 0x34, 0x12} asks for element 0x1234 of type 2.
    answer.u8(kNvReadAnswer).u8(type).le16(element).bytes(nv_items[{type, element}]);
    Send(MsfElement::kNvData, answer.view());
  }
}

}  // namespace radio

namespace radio {

void Messaging::OnBroadcast(const air::ReceivedBroadcast& broadcast) {
  const uint8_t d = broadcast.discriminator;
  const bool text = d >= kFirstTextDiscriminator && d <= kLastTextDiscriminator;
  // Kept are 0x80 to 0x8F and 0xD0 to 0xEF; 0x90, for one, is dropped. The address is stored and
  // not compared, so a reader of broadcasts() must sort out whom each was for.
  if (!text && (d < kFirstDataDiscriminator || d > kLastDataDiscriminator)) return;
  broadcasts_.push_back({broadcast.address, broadcast.discriminator, wire::ToBytes(broadcast.data)});
}

}  // namespace radio
