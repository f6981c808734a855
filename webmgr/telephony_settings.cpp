// The telephony pages: outgoing prefix, handover, subscription, messaging between handsets, call blocking,
// ringing, security, call configuration, SIP feature codes, the serial password and the analog cards.
#include <array>
#include <span>

#include "lib/qsf/text.h"
#include "webmgr/command_kit.h"
#include "webmgr/commands.h"

namespace webmgr {
namespace {

// Read, write and reset of the configuration share one confirmation, so the message alone does not
// tell which of them it answers. The running command and the step in AnalogWalk decide that.
constexpr uint8_t kCardConfigRead_req = 0x20, kCardConfigWrite_req = 0x21, kCardConfig_cfm = 0x22;
constexpr uint8_t kCardConfigReset_req = 0x23;
// The gains follow the same pattern, with one confirmation for read and write, but they travel
// under kGainSettingEvent.
constexpr uint8_t kCardGainRead_req = 0x24, kCardGainWrite_req = 0x25, kCardGain_cfm = 0x26;
// The third byte of the write and reset requests, in place of a single port.
constexpr uint8_t kAllPorts = 0xFF;
constexpr uint8_t kCardsPerShelf = 8;

// Status 0 gives "none" because the setsecurity row passes the result to ErrorText, which makes
// success and failure one and the same path.
const char* SecurityStatusText(uint8_t status) {
  switch (status) {
    case 0: return "none";
    case 1: return "Illegal authentication level";
    case 2: return "Illegal encryption level";
    case 3: return "Some or all RFP do not support encryption";
    default: return "Unknown Status Code";
  }
}

// Answers both getsipfac and setsipfac, so a write shows the codes that the server reports
// afterwards. Byte 0 is the status, byte 1 the switch and the six texts begin at byte 2.
std::string FeatureCodes(const Payload& p) {
  if (p.u8(0) != 0) return Format("{\"error\": \"error_receiving_get_sip_fac_confirm %d\"}", p.u8(0));
  static constexpr std::string_view kKeys[] = {"featurecfuenable",        "featurecfmenable",
                                               "featurecfudisable",       "featurepickuplocal",
                                               "featurepickupgroupother", "featureconferencemeetme"};
  Json answer;
  // Any value other than 0 is shown as 1.
  answer("featureenabled", p.u8(1) != 0 ? 1 : 0);
  size_t at = 2;
  // Each read moves the position on, so the order of the keys must be the order of the texts in
  // the message.
  for (std::string_view key : kKeys) answer(key, p.text(at, 32));
  return answer.str();
}

bool SetFeatureCodes(wire::Writer& out) {
  out.u8(Number(1) != 0 ? 1 : 0);
  // Parameters 2 to 7 give six texts, as many as FeatureCodes reads back. A code longer than 31
  // characters is cut, not refused.
  for (size_t i = 2; i <= 7; ++i) out.text(ParamCut(i, 31));
  return true;
}

// The read and the write get the same confirmation. The read shows the state as a text from byte
// 1, the write just reports that there was no error.
std::string PpMessaging(const Payload& p, bool show) {
  if (p.u8(0) != 0) return ErrorText("error_receiving_pp_to_pp_messaging_confirm");
  return show ? Json{}("pp_messaging_status", p.text_at(1, 8)).str() : ErrorText("none");
}

// The payload of setsecurity and setcallconfig, which both take two numbers from the page.
bool Bytes12(wire::Writer& out) {
  out.u8(Byte(1)).u8(Byte(2));
  return true;
}

std::string CallBlock(const Payload& p) { return Json{}("block_status", p.u8(0)).str(); }
std::string Subscription(const Payload& p) {
  // The state is a letter, like the 'A', 'D' or 'W' that SetSubscrStatReq takes. The cast to char
  // has it written as a letter and not as its number.
  return Json{}("allow_status", static_cast<char>(p.u8(0))).str();
}

// clang-format off
const SimpleCommand kRows[] = {
    {"getoutgprefix", kSystemOptionsEvent, 0x21, nullptr, kSystemOptionsEvent, 0x22,
     [](const Payload& p) { return Json{}("prefix", p.text_at(0, 5)).str(); }},
    {"setoutgprefix", kSystemOptionsEvent, 0x23, [](wire::Writer& out) { out.text(ParamCut(1, 4)); return true; },
     kSystemOptionsEvent, 0x24, [](const Payload& p) {
       return p.u8(0) == 0 ? ErrorText("none") : std::string{"{\"error\": \"invalid_date_and_time\"}\n"}; }},
    {"getrfpsystemconfig", kRfpManagementEvent, 0x60, nullptr, kRfpManagementEvent, 0x61, [](const Payload& p) {
       // Another status is no answer: the timer ends the command.
       return p.u8(0) == 0 ? Json{}("ho_info", p.u8(1)).str() : std::string{}; }},
    {"setrfpsystemconfig", kRfpManagementEvent, 0x62,
     [](wire::Writer& out) { out.le16(1).u8(Byte(1)).u8(0); return true; }, kRfpManagementEvent, 0x63,
     [](const Payload& p) {
       return p.u8(0) == 0 ? ErrorText("none") : std::string{"{\"error\": \"invalid_set_rfp_system_config\"}\n"}; }},
    {"getsubscrstat", kSystemOptionsEvent, 0x3E, nullptr, kSystemOptionsEvent, 0x3F, Subscription},
    {"setsubscrstat", kSystemOptionsEvent, 0x3E, nullptr, kSystemOptionsEvent, 0x3F, Subscription},
    {"getppmsgstat", kSystemOptionsEvent, 0x96, [](wire::Writer& out) { out.text("status"); return true; },
     kSystemOptionsEvent, 0x97, [](const Payload& p) { return PpMessaging(p, true); }},
    {"setppmsgstat", kSystemOptionsEvent, 0x96, [](wire::Writer& out) {
       // An empty parameter becomes '\0', which the test below refuses like any other wrong
       // letter.
       const char first = Param(1).empty() ? '\0' : Param(1)[0];
       if (first != 'E' && first != 'D') return false;
       // The first letter alone decides, and the server gets the whole word: "E" and "Enabled"
       // both send "enable".
       out.text(first == 'E' ? "enable" : "disable");
       return true; },
     kSystemOptionsEvent, 0x97, [](const Payload& p) { return PpMessaging(p, false); }},
    {"getcallblockstat", kSystemOptionsEvent, 0x4C, nullptr, kSystemOptionsEvent, 0x4D, CallBlock},
    {"setcallblockstat", kSystemOptionsEvent, 0x4C, [](wire::Writer& out) {
       // Just 0 and 1 are passed on; a larger value is refused before anything is written.
       if (Byte(1) > 1) return false;
       out.u8(Byte(1));
       return true; }, kSystemOptionsEvent, 0x4D, CallBlock},
    {"getringingmode", kSystemOptionsEvent, 0x25, nullptr, kSystemOptionsEvent, 0x26, [](const Payload& p) {
       // The answer for 'S' has no ring time.
       return Json{}("ringing_mode", static_cast<char>(p.u8(0)))("ring_time", p.u8(1) * 10).str(); }},
    {"setringingmode", kSystemOptionsEvent, 0x27, [](wire::Writer& out) {
       // SetRingingModeReq has made sure that there is a letter and that the time is 100 to 1200,
       // so the quotient is 10 to 120 and fits its byte. The last digit is lost: 105 is sent as 10
       // and getringingmode shows it as 100.
       out.u8(static_cast<uint8_t>(Param(1)[0])).u8(static_cast<uint8_t>(Number(2) / 10));
       return true; },
     kSystemOptionsEvent, 0x28, [](const Payload& p) {
       if (p.u8(0) == 0) return ErrorText("none");
       return Format("{\"error\": \"error_receiving_set_ringing_mode_confirm:%d\"}", p.u8(0)); }},
    {"getsecurity", kSystemOptionsEvent, 0x92, nullptr, kSystemOptionsEvent, 0x93, [](const Payload& p) {
       return Json{}("voice_encryption_level", p.u8(0))("security_level", p.u8(1)).str(); }},
    {"setsecurity", kSystemOptionsEvent, 0x94, Bytes12, kSystemOptionsEvent, 0x95,
     [](const Payload& p) { return ErrorText(SecurityStatusText(p.u8(0))); }},
    {"getcallconfig", kSystemOptionsEvent, 0x98, nullptr, kSystemOptionsEvent, 0x99, [](const Payload& p) {
       return Json{}("clip", p.u8(0))("switching", p.u8(1)).str(); }},
    {"setcallconfig", kSystemOptionsEvent, 0x9A, Bytes12, kSystemOptionsEvent, 0x9B, [](const Payload& p) {
       if (p.u8(0) == 0) return ErrorText("none");
       return Format("{\"error\": \"error_receiving_set_call_configuration_confirm: %d\"}", p.u8(0)); }},
    {"getsipfac", kSystemOptionsEvent, 0x53, nullptr, kSystemOptionsEvent, 0x54, FeatureCodes},
    {"setsipfac", kSystemOptionsEvent, 0x52, SetFeatureCodes, kSystemOptionsEvent, 0x54, FeatureCodes},
    // The passwords go on to the server and into no log and no answer; one longer than its field is
    // refused, not cut.
    {"changesiopass", kSystemOptionsEvent, 0x3A, [](wire::Writer& out) {
       // All three lengths are checked before the first text is written, so a refusal leaves the
       // payload empty. 31 characters pass, 32 do not.
       for (size_t i = 1; i <= 3; ++i) {
         if (Param(i).size() > 31) return false;
       }
       for (size_t i = 1; i <= 3; ++i) out.text(Param(i));
       return true; },
     kSystemOptionsEvent, 0x3B, [](const Payload& p) {
       // Success is 1 here, whereas the other rows of this table that test a status take 0 for
       // success.
       if (p.u8(0) == 1) return std::string{"{\"error\": \"none\", \"OK\": \"1\"}"};
       return Format("{\"error\": \"error_receiving_sio_password_config_confirm: %d\"}", p.u8(0)); }},
};
// clang-format on

// --- The analog cards.

constexpr std::string_view kCardKeys[] = {"max_freq",
                                          "min_freq",
                                          "no_period",
                                          "clip_type",
                                          "fsk_timeout",
                                          "fsk_seizure",
                                          "fsk_mark",
                                          "dtmf_pulse",
                                          "dtmf_pause",
                                          "dtmf_offset",
                                          "recall_loop",
                                          "ring_timeout",
                                          "dial_tone_detect",
                                          "freq_band",
                                          "busy_tone_periods",
                                          "fsk_gain",
                                          "dtmf_gain",
                                          "ecan_on",
                                          "nlp_on",
                                          "nlp_mode",
                                          "cpt_busy_low",
                                          "cpt_busy_high",
                                          "cpt_busy_pulse",
                                          "cpt_busy_pause",
                                          "cpt_dial_low",
                                          "cpt_dial_high",
                                          "cpt_dial_pulse",
                                          "cpt_dial_pause",
                                          "cpt_detect_tolerance"};
// Follows the key table, which has 29 entries. The values are matched to the keys by position, so
// a key may not be moved without the wire order.
constexpr size_t kCardValues = std::size(kCardKeys);
// The position of "freq_band" in the table. The page does not send this value when it writes a
// card.
constexpr size_t kFreqBand = 13;
// Three leading bytes and 29 values of two bytes: 3 + 58 = 61.
constexpr size_t kConfigRecord = 3 + 2 * kCardValues;
// Stops the build when a key is added or removed without the length of the record being
// reconsidered.
static_assert(kConfigRecord == 61);

// Shown as the signed value of their low byte.
bool IsSignedByte(size_t value) { return value == 9 || value == 15 || value == 16; }

// The state that reading, writing and resetting the cards share between their calls. Each of them
// first handles the configuration and then the gains, and each request sets the step back to 0.
struct AnalogWalk {
  // Fills the first part of a card's object once the gains arrive, and supplies the frequency band
  // for SetAbCardReq. All zero until the first configuration answer.
  std::array<uint16_t, kCardValues> values{};  // of the last configuration answer
  uint8_t shelf = 0;
  // Runs from 1 to 8 while the cards are read; the write and the reset do not use it.
  uint8_t card = 0;
  int step = 0;  // 0: waiting for the configuration, 1: for the gains
};

AnalogWalk& Walk() {
  static AnalogWalk walk;
  return walk;
}

void KeepConfiguration(const Payload& p) {
  // Value i lies at byte 3 + 2i with its low byte first, so the frequency band is at byte 29 and
  // the last value at byte 59.
  for (size_t i = 0; i < kCardValues; ++i) Walk().values[i] = p.le16(3 + 2 * i);
}

// Joins two answers: the configuration kept in the walk and the gains in the message at hand.
// KeepConfiguration must therefore have run for the same card before.
std::string CardObject(const Payload& gains) {
  Json object;
  for (size_t i = 0; i < kCardValues; ++i) {
    const uint16_t value = Walk().values[i];
    if (IsSignedByte(i)) {
      // The high byte is dropped and the low one read with its sign, so 0x00F6 is shown as -10 and
      // not as 246.
      object(kCardKeys[i], static_cast<int8_t>(value & 0xFF));
    } else {
      object(kCardKeys[i], value);
    }
  }
  // The gains are signed bytes behind three leading bytes, in the places where SetAbCardCfm writes
  // them.
  return object("tx_gain", gains.i8(3))("rx_gain", gains.i8(4)).str();
}

// The configuration and the gains are read with the same two bytes, taken from the walk. Shelf and
// card must be set before the call.
ssize_t SendCardRead(uint8_t event, uint8_t sub_event) {
  const uint8_t payload[] = {Walk().shelf, Walk().card};
  return SendEmd(event, sub_event, payload);
}

}  // namespace

std::span<const SimpleCommand> TelephonySettingRows() { return kRows; }

// Sends the write itself and then leaves the rest to SimpleReq. That is why the setsubscrstat row
// has the same sub-events as getsubscrstat and no payload.
int SetSubscrStatReq() {
  const char first = Param(1).empty() ? '\0' : Param(1)[0];
  if (first != 'A' && first != 'D' && first != 'W') return CGI_REQ_BAD_ARGUMENT;
  const uint8_t payload[] = {static_cast<uint8_t>(first)};
  // The write has no answer of its own; the read that follows it shows the new state.
  if (SendEmd(kSystemOptionsEvent, 0x20, payload) <= 0) return CGI_REQ_BAD_ARGUMENT;
  return SimpleReq();
}

// Checks what the row's payload takes for granted. A wrong mode or time is answered here with a
// message for the page, and nothing goes to the server.
int SetRingingModeReq() {
  const char first = Param(1).empty() ? '\0' : Param(1)[0];
  if (first != 'E' && first != 'S') {
    State().cgi.output = "{\"error\": \"Invalid ringing mode.\"}\n";
    return CGI_REQ_DONE;
  }
  // The time must be in range for 'S' as well as for 'E'. The upper limit also keeps a tenth of it
  // within one byte.
  if (Number(2) < 100 || Number(2) > 1200) {
    State().cgi.output = "{\"error\": \"Invalid ringing time[100-1200]ms.\"}\n";
    return CGI_REQ_DONE;
  }
  return SimpleReq();
}

// Starts a walk over the eight cards of one shelf. For each card the configuration is requested,
// then the gains, and the next request goes out when the answer to the last has come, which makes
// sixteen requests in all.
int GetAbCardReq() {
  AnalogWalk& walk = Walk();
  walk.shelf = Byte(1);
  walk.card = 1;
  walk.step = 0;
  // Opens the list before the first answer, as GetAbCardCfm just appends objects to it and closes
  // it after the last card.
  State().cgi.output = "{\"error\": \"none\", \"cards\":[";
  return SendCardRead(kCardConfigurationEvent, kCardConfigRead_req) > 0 ? CGI_REQ_SENT : CGI_REQ_SEND_ERROR;
}

int GetAbCardCfm(const EmdFrame& message) {
  AnalogWalk& walk = Walk();
  // The step keeps the two answers in order: a configuration is taken at step 0 and gains at step
  // 1. Other messages are left alone and do not move the walk.
  if (walk.step == 0 && Is(message, kCardConfigurationEvent, kCardConfig_cfm)) {
    KeepConfiguration(Payload{message.payload});
    walk.step = 1;
    if (SendCardRead(kGainSettingEvent, kCardGainRead_req) > 0) return CGI_CFM_MORE;
    // Replaces the output, so the cards collected so far are dropped and the page gets the error
    // alone, not half a list.
    State().cgi.output = SendFailure("error_requesting_analogue_gain");
    return CGI_CFM_DONE;
  }
  if (walk.step != 1 || !Is(message, kGainSettingEvent, kCardGain_cfm)) return CGI_CFM_NOT_MINE;
  AppendOutput(CardObject(Payload{message.payload}));
  // The next card starts with its configuration again.
  walk.step = 0;
  // Goes up before the test: after card 8 it is 9 and the list is closed, after card 7 it is 8 and
  // one more round follows.
  if (++walk.card > kCardsPerShelf) {
    AppendOutput("]}");
    return CGI_CFM_DONE;
  }
  // Written once it is certain that another card follows, so the list does not end in a comma.
  AppendOutput(",");
  SendCardRead(kCardConfigurationEvent, kCardConfigRead_req);
  return CGI_CFM_MORE;
}

int SetAbCardReq() {
  AnalogWalk& walk = Walk();
  // Without this, a step left at 1 by an earlier command would make SetAbCardCfm pass over the
  // configuration answer.
  walk.step = 0;
  wire::Writer out;
  out.u8(Byte(1)).u8(Byte(2)).u8(kAllPorts);
  size_t param = 3;
  for (size_t i = 0; i < kCardValues; ++i) {
    // The frequency band is sent back as last received and uses up no parameter. Parameters 3 to
    // 15 fill values 0 to 12, and 16 to 30 fill values 14 to 28. A negative number keeps its low
    // byte: -5 becomes 0xFFFB, which CardObject shows as -5 again.
    out.le16(i == kFreqBand ? walk.values[kFreqBand] : static_cast<uint16_t>(Number(param++)));
  }
  return SendEmd(kCardConfigurationEvent, kCardConfigWrite_req, out.view()) > 0 ? CGI_REQ_SENT
                                                                                : CGI_REQ_SEND_ERROR;
}

// Takes the second half of the write: once the configuration is confirmed the gains go out, and
// once they are confirmed the card is shown as the server reported it, not as the page sent it.
int SetAbCardCfm(const EmdFrame& message) {
  AnalogWalk& walk = Walk();
  if (walk.step == 0 && Is(message, kCardConfigurationEvent, kCardConfig_cfm)) {
    // Kept for CardObject, which needs these values when the gains arrive.
    KeepConfiguration(Payload{message.payload});
    // The gains are parameters 31 and 32, right behind the 28 configuration values of the request.
    const uint8_t payload[] = {Byte(1), Byte(2), kAllPorts, Byte(31), Byte(32)};
    if (SendEmd(kGainSettingEvent, kCardGainWrite_req, payload) <= 0) return CGI_CFM_SEND_ERROR;
    // Moves on after the send has succeeded, so gains are not awaited that were not requested.
    walk.step = 1;
    return CGI_CFM_NOT_MINE;  // the timer from the first request runs on
  }
  if (walk.step != 1 || !Is(message, kGainSettingEvent, kCardGain_cfm)) return CGI_CFM_NOT_MINE;
  State().cgi.output = CardObject(Payload{message.payload});
  return CGI_CFM_DONE;
}

int ResetAnalogueSettingsReq() {
  // The confirmation is the same as for a read or write, so the step must be 0 for it to be taken
  // as the first of the two.
  Walk().step = 0;
  const uint8_t payload[] = {0, 0, kAllPorts, 0};
  return SendEmd(kCardConfigurationEvent, kCardConfigReset_req, payload) > 0 ? CGI_REQ_SENT
                                                                             : CGI_REQ_SEND_ERROR;
}

// The configuration reset is followed by a write of the gains, and the page hears "none" when both
// are confirmed. No card object is built, so the confirmed values are not kept.
int ResetAnalogueSettingsCfm(const EmdFrame& message) {
  AnalogWalk& walk = Walk();
  if (walk.step == 0 && Is(message, kCardConfigurationEvent, kCardConfig_cfm)) {
    // The last two bytes are the gains, both set to 0, in the places that SetAbCardCfm uses for
    // parameters 31 and 32.
    const uint8_t payload[] = {0, 0, kAllPorts, 0, 0};
    if (SendEmd(kGainSettingEvent, kCardGainWrite_req, payload) <= 0) {
      State().cgi.output = ErrorText("error_requesting_set_iwu_gain");
      return CGI_CFM_DONE;
    }
    walk.step = 1;
    return CGI_CFM_MORE;
  }
  // A second configuration answer at step 1, or gains that come before the configuration, are not
  // taken for this command.
  if (walk.step != 1 || !Is(message, kGainSettingEvent, kCardGain_cfm)) return CGI_CFM_NOT_MINE;
  State().cgi.output = ErrorText("none");
  return CGI_CFM_DONE;
}

}  // namespace webmgr
