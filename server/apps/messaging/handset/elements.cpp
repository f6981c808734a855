// Builds the elements of a dialogue: {IWU_TO_IWU, length, the envelope head, 0x7F, n + 1, code, n octets}.
#include "server/apps/messaging/handset/elements.h"

#include "lib/wire/writer.h"
#include "proto/dect_elements.h"
#include "proto/signal/iwu.h"
#include "server/apps/messaging/switches.h"
#include "server/core/trace.h"

namespace app_ss {
namespace {

// Counted in octets, not characters. It limits display, standby and SMS texts alike.
constexpr size_t kMaxText = 180;
constexpr size_t kMaxSender = 64;
constexpr size_t kMaxAlertOptions = 6;
constexpr size_t kMaxPromptData = 230;
constexpr size_t kMaxMenuData = 231;
// A prompt or menu of up to 231 octets passes whole. From 232 on, a prompt is cut to 230 and a
// menu to 231.
constexpr size_t kMaxListData = 240;  // with the 9 octets around it
constexpr size_t kMinStandbyText = 10;
constexpr size_t kMaxPaddedStandbyText = 25;
constexpr size_t kMaxStatusData = 245;
constexpr size_t kMinNvmEditData = 4;
constexpr uint8_t kPpStatusRes = 4;
// With the longest sender of 64 and six alert options, 232 - 64 - 7 leaves 161 octets of text, so
// the subtraction cannot go below zero.
constexpr size_t kSetupCutBase = 232;    // less the sender and the alert options
constexpr size_t kDisplayCutBase = 236;  // less the sender
constexpr std::string_view kCut = "...";

// Counts the octets behind it: the kind and two values. The acknowledgement has one value, hence
// its length of 2.
constexpr uint8_t kPresenceLength = 0x03;
constexpr uint8_t kPresenceAckLength = 0x02;
constexpr uint8_t kPresenceAck = 0x80;

// The ETSI MWIIndicate invoke (EN 300 745, OID 0.4.0.745.1.3) in a FACILITY element, up to its count.
constexpr uint8_t kMwiFacility[] = {FACILITY, 0x1A, 0x91, 0xA1, 0x17, 0x02, 0x01, 0x37, 0x06,
                                    0x06,     0x04, 0x00, 0x85, 0x69, 0x01, 0x03, 0x30, 0x0A,
                                    0xA2,     0x03, 0x0A, 0x01, 0x01, 0xA3, 0x03, 0x02, 0x01};

// Takes finished information elements and adds just the handset's address, so it serves the MSF
// envelope and the MWI facility alike.
void SendFacility(const Pmid& address, ByteView elements) {
  Signal facility = NewSignal(elements);
  SetPpAddress(facility.header(), address);
  SendSignal(std::move(facility), IWU_PROCESS_ID, IWU_PRIMITIVE, SS_FACILITY_prim);
}

// `size` characters of the text, the last three of them dots.
std::string CutText(std::string_view text, size_t size) {
  // For a size of 8, "Hello world" becomes "Hello...": five characters and three dots. A size
  // below 3 has room for dots alone, and the check keeps the subtraction below from wrapping.
  if (size < kCut.size()) return std::string{kCut.substr(0, size)};
  return std::string{text.substr(0, size - kCut.size())} + std::string{kCut};
}

}  // namespace

void SendSsSetupPrim(const Pmid& address, uint8_t flag) {
  auto setup = NewSignal<SsSetupPrim>();
  SetPpAddress(setup.header(), address);
  setup->flag = flag;
  SendSignal(std::move(setup), IWU_PROCESS_ID);
}

// False means that nothing was sent: data over the limit is traced and dropped whole, not cut.
// Callers that prefer a shortened message must cut it first.
bool SendMsfElement(const Pmid& address, MsfElement code, ByteView data) {
  if (data.size() > kMaxMsfElementData) {
    TracePrint(5, "p", GetPpidFromPmid(address), "MSF element %02X of %zu octets is too long to send\n",
               static_cast<unsigned>(code), data.size());
    return false;
  }
  wire::Writer out;
  // The outer length counts what follows it: four octets of envelope head, then 0x7F, the inner
  // length and the code, then the data. Three data octets give 10 here and 4 as the inner length.
  // A head of another size would need another number.
  out.u8(IWU_TO_IWU).u8(static_cast<uint8_t>(data.size() + 7)).bytes(kNgEnvelopeHead);
  out.u8(ESCAPE_FOR_EXTENSION).u8(static_cast<uint8_t>(data.size() + 1)).u8(static_cast<uint8_t>(code));
  out.bytes(data);
  SendFacility(address, out.view());
  return true;
}

void SendMsfFacility(SsInstance& instance) {
  // A copy, so that cutting it for this message leaves the instance's own text whole.
  std::string text = instance.text;
  const std::string_view sender = std::string_view{instance.sender}.substr(0, kMaxSender);
  // Octet 0 of the alert options is their count. It is limited to six, so a larger count cannot
  // pull further octets into the message.
  const size_t alerts = std::min<size_t>(instance.alert_options[0], kMaxAlertOptions);
  if (text.size() > kMaxText) {
    TracePrint(5, "p", instance.ppid,
               "%s: Display text is to long (%zu bytes), will truncated to %zu bytes\n", __func__,
               text.size(), kMaxText);
    text = CutText(text, kMaxText);
  }
  // A second limit, for the element as a whole: a text within its own limit can still be too long
  // together with the sender and alert options.
  if (text.size() + sender.size() + 16 + alerts + 1 > kMaxMsfElementData) {
    const size_t size = kSetupCutBase - sender.size() - (alerts + 1);
    TracePrint(5, "p", instance.ppid,
               "%s: Total length of message is to long, so text is truncated from %zu bytes to %zu bytes \n",
               __func__, text.size(), size);
    text = CutText(text, size);
  }
  const Octets<8>& setup = instance.setup_options;
  wire::Writer data;
  data.u8(setup[0]).u8(static_cast<uint8_t>(text.size())).chars(text);
  data.u8(static_cast<uint8_t>(sender.size())).chars(sender);
  // Octet 3 of the set-up options is not sent, so the octets on the air do not line up with the
  // array's indexes.
  data.u8(setup[1]).u8(setup[2]).u8(setup[4]).u8(setup[5]).u8(setup[6]).u8(setup[7]);
  data.u8(static_cast<uint8_t>(alerts)).bytes(ByteView{instance.alert_options}.subspan(1, alerts));
  SendMsfElement(instance.pmid, MsfElement::kDisplay, data.view());
}

// Shares the display element's code with SendMsfFacility, but carries only option, text and
// sender, without set-up and alert options.
void SendMsfDispFacility(SsInstance& instance) {
  std::string text = instance.text;
  const std::string_view sender = std::string_view{instance.sender}.substr(0, kMaxSender);
  // A cut text keeps a NUL behind its dots.
  if (text.size() > kMaxText) {
    TracePrint(5, "p", instance.ppid, "%s: Display text is to long (%zu bytes), will truncated\n", __func__,
               text.size());
    // The NUL takes one of the 180 octets: 176 characters, three dots and the NUL. The length
    // octet written below counts it too.
    text = CutText(text, kMaxText - 1) + '\0';
  }
  if (text.size() + 10 + sender.size() > kMaxMsfElementData) {
    // With the longest sender, 236 - 64 - 1 gives 171 octets including the dots, and the NUL makes
    // 172.
    text = CutText(text, kDisplayCutBase - sender.size() - 1) + '\0';
    TracePrint(5, "p", instance.ppid, "New text: \"%s\" \n", text.c_str());
  }
  wire::Writer data;
  data.u8(instance.display_option).u8(static_cast<uint8_t>(text.size())).chars(text);
  data.u8(static_cast<uint8_t>(sender.size())).chars(sender);
  SendMsfElement(instance.pmid, MsfElement::kDisplay, data.view());
}

void SendSsStandByTxtFacility(const SsInstance& instance, std::string_view text) {
  // A longer text is cut without dots, unlike a display text.
  SendMsfElement(instance.pmid, MsfElement::kStandbyText, wire::AsBytes(text.substr(0, kMaxText)));
}

void SendPaddedStandByTxtFacility(const SsInstance& instance, std::string_view text) {
  std::string padded{text.substr(0, kMaxPaddedStandbyText)};
  // Short texts are filled with spaces to ten characters: "Hi" is sent with eight spaces behind
  // it. An empty text thus becomes ten spaces.
  if (padded.size() < kMinStandbyText) padded.resize(kMinStandbyText, ' ');
  SendMsfElement(instance.pmid, MsfElement::kStandbyText, wire::AsBytes(padded));
}

void SendAsciiStrSetupFacility(const SsInstance& instance, ByteView data) {
  if (data.size() + 9 > kMaxListData) data = data.first(kMaxPromptData);
  SendMsfElement(instance.pmid, MsfElement::kPrompt, data);
}

void SendMenuSelectSetupFacility(const SsInstance& instance, ByteView data) {
  if (data.size() + 9 > kMaxListData) data = data.first(kMaxMenuData);
  SendMsfElement(instance.pmid, MsfElement::kMenu, data);
}

void SendPartialClearFacility(const SsInstance& instance, ByteView data) {
  SendMsfElement(instance.pmid, MsfElement::kPartialClear, data);
}

void SendPpStatusFacility(const SsInstance& instance, uint8_t sub_code, ByteView data) {
  wire::Writer element;
  // The data is limited to 245 octets behind the sub-code; what goes beyond is dropped silently.
  element.u8(sub_code).bytes(data.first(std::min(data.size(), kMaxStatusData)));
  SendMsfElement(instance.pmid, MsfElement::kPpStatus, element.view());
}

void SendPpStatusResFacility(const SsInstance& instance) {
  SendMsfElement(instance.pmid, MsfElement::kPpStatus, Octets<1>{kPpStatusRes});
}

void SendLoneWorkerFacility(const SsInstance& instance, uint8_t sub_code, ByteView data) {
  wire::Writer element;
  element.u8(sub_code).bytes(data.first(std::min(data.size(), kMaxStatusData)));
  SendMsfElement(instance.pmid, MsfElement::kLoneWorker, element.view());
}

bool SendNvmEditDataFacility(const SsInstance& instance, ByteView data) {
  // The first four octets are the control part, so shorter data is refused and the caller gets
  // false. The check also guards the split in the trace below.
  if (data.size() < kMinNvmEditData) {
    TracePrint(5, "p", instance.ppid, "NVM Edit Data Req to handset can't be sent - error in length!\n");
    return false;
  }
  if (Switches().nvm_trace || IsMsfTraceEnabled()) {
    // The NVM switch lifts the line to level 2. With just the MSF trace on, it is written at level
    // 3.
    TracePrint(Switches().nvm_trace ? 2 : 3, "p", instance.ppid,
               "Sending NVMEditDataReq to PP %s control: %s data %s\n", PmidToString(instance.pmid).c_str(),
               wire::ToHex(data.first(kMinNvmEditData)).c_str(),
               wire::ToHex(data.subspan(kMinNvmEditData)).c_str());
  }
  return SendMsfElement(instance.pmid, MsfElement::kNvData, data);
}

void SendNgPresenceFacility(const SsInstance& instance, uint8_t first, uint8_t second) {
  SendMsfElement(instance.pmid, MsfElement::kPresence,
                 Octets<4>{kPresenceLength, kPresenceShow, first, second});
}

void SendNgPresenceAckFacility(const SsInstance& instance) {
  SendMsfElement(instance.pmid, MsfElement::kPresence,
                 Octets<3>{kPresenceAckLength, kPresenceChosenAck, kPresenceAck});
}

void SendSmsFacility(SsInstance& instance) {
  constexpr size_t kMaxBody = 240;
  constexpr size_t kLedFrom = 4;
  constexpr size_t kIconFrom = 6;
  constexpr size_t kFullFrom = 12;
  // There are 16 fixed octets in a full body: 13 up to the display timeout and one length each for
  // text, call-back and time stamp. The body length counts one less than the octets sent, hence
  // 15.
  constexpr size_t kFullHead = 15;  // the fixed octets of a full body, less one
  std::string text = instance.text;
  const std::string_view call_back = std::string_view{instance.sender}.substr(0, kMaxSender);
  const uint8_t stamp_length = instance.sms_time_stamp[0];
  // A stamp length outside 1 to 6 counts as no stamp.
  const size_t stamp = stamp_length >= 1 && stamp_length <= 6 ? stamp_length : 0;
  size_t body = instance.body_length;
  // A full body is limited to what its parts fill. Text 20, call-back 5 and stamp 6 give 15 + 31 =
  // 46, which is 47 octets sent. A body of 12 or less is a short form and is left alone.
  if (body > kFullFrom) body = std::min(body, kFullHead + text.size() + call_back.size() + stamp);
  if (text.size() > kMaxText) {
    TracePrint(5, "p", instance.ppid, "%s: Display text is to long (%zu bytes): %zu bytes will truncated\n",
               __func__, text.size(), text.size() - kMaxText);
    // The body shrinks by as much as the text, or zeros would fill the place of the cut
    // characters. The minimum keeps a short body from wrapping below zero.
    body -= std::min(body, text.size() - kMaxText);
    text.resize(kMaxText);
  }
  if (body + 8 > kMaxMsfElementData) {
    // Text 180, call-back 64 and stamp 6 make a body of 265. The text loses 25 octets and keeps
    // 155, which brings the body to 240 while call-back and stamp stay whole.
    const size_t cut = std::min(text.size(), body - kMaxBody);
    TracePrint(5, "p", instance.ppid,
               "%s: Total length of message is to long, so text is reduced by %zu bytes to %zu bytes \n",
               __func__, cut, text.size() - cut);
    text.resize(text.size() - cut);
    body = kMaxBody;
  }
  wire::Writer data;
  data.le16(instance.sms_message_id).u8(instance.action).u8(instance.sms_response_enabler);
  // The body length decides how many fields go out: the first four octets are written in each
  // case, the others only from their threshold on.
  if (body > kLedFrom) data.u8(instance.sms_led_ctrl);
  if (body > kIconFrom) data.u8(instance.sms_icon_no).u8(instance.sms_pri_colour);
  if (body > kFullFrom) {
    data.u8(instance.display_option).u8(instance.sms_alert_tone).u8(instance.sms_alert_pattern);
    data.u8(instance.sms_alert_volume).u8(instance.sms_alert_timeout).u8(instance.sms_disp_timeout);
    data.u8(static_cast<uint8_t>(text.size())).chars(text);
    data.u8(static_cast<uint8_t>(call_back.size())).chars(call_back);
    // The stamp is sent with its own length octet in front, hence one octet more. For a stamp
    // length over 6 nothing is written here, and the zero fill below supplies the length octet of
    // 0.
    if (stamp > 0) {
      data.bytes(ByteView{instance.sms_time_stamp}.first(stamp + 1));
    } else if (stamp_length == 0) {
      data.u8(0);
    }
  }
  // The stated length holds: what would go beyond it stays behind, and a gap is zero.
  Bytes element = data.ToBytes();
  // One more than the body length, which does not count the first octet. A body of 3 sends exactly
  // the four octets written in each case.
  element.resize(body + 1, 0);
  SendMsfElement(instance.pmid, MsfElement::kSms, element);
}

void SendExtenHwFacility(const SsInstance& instance) {
  wire::Writer data;
  const ByteView hw_data = instance.exten_hw_data;
  // The size has to fit one octet. A block beyond the element limit does not go out, as
  // SendMsfElement refuses the whole element.
  data.u8(instance.exten_hw_element).u8(instance.action).u8(static_cast<uint8_t>(hw_data.size()));
  data.bytes(hw_data);
  SendMsfElement(instance.pmid, MsfElement::kExtenHwReq, data.view());
}

void SendMesFacilityReq(SsInstance& instance, ByteView message) {
  constexpr uint8_t kCssHead = 0x00;
  wire::Writer data;
  data.u8(kCssHead).bytes(message);
  // From now on the end of this dialogue is reported to the owner as a MES release first, by
  // Report and by OnHandsetRelease. The mode is set even if the element turns out too long to
  // send.
  instance.css_mode = true;
  if (Switches().css_trace) {
    TracePrint(3, "p", instance.ppid, "MesFacilityReq send to %s \n", instance.line_local_no.c_str());
    TracePrint(3, "p", instance.ppid, "Okni MSG to PP: %s\n", wire::ToHex(message, " ").c_str());
  }
  SendMsfElement(instance.pmid, MsfElement::kCss, data.view());
}

void SendMwiFacility(const SsInstance& instance, uint8_t count) {
  wire::Writer out;
  // The table stops just before the value of the count, so this octet must follow directly and be
  // the last. The length octet at the table's start already includes it.
  out.bytes(kMwiFacility).u8(count);
  SendFacility(instance.pmid, out.view());
}

}  // namespace app_ss
