// Requests about the serial ports: line and protocol, TAP paging and its alarm lists. The server only stores
// these keys; qif_sio and qif_tap give them their meaning.
#include "lib/qsf/text.h"
#include "server/admin/options/requests.h"

namespace admin {
namespace {

// The keys of one port, and how many of those asked for were not set.
class PortKeys {
 public:
  // A request too short to name a port names port 0 of no shelf, and counts as one key missing.
  PortKeys(const char* family, wire::Reader& in) : port_(in.record<Octets<3>>()), missing_(!in.ok()) {
    prefix_ = Format("%s.shelf%d.card%d.port%d.", family, port_[0], port_[1], port_[2]);
  }

  uint8_t shelf() const { return port_[0]; }
  bool on_a_shelf() const { return shelf() >= 1 && shelf() <= kMaxShelves; }
  const Octets<3>& port() const { return port_; }
  uint8_t missing() const { return missing_; }
  std::string key(std::string_view name) const { return prefix_ + std::string{name}; }

  std::string Read(std::string_view name, std::string_view fallback) {
    const std::optional<std::string> value = ConfigGet(key(name));
    missing_ += !value;
    return value.value_or(std::string{fallback});
  }

 private:
  Octets<3> port_;
  uint8_t missing_;
  std::string prefix_;
};

uint8_t FirstCharacter(std::string_view text) { return text.empty() ? 0 : text.front(); }

// --- Line and protocol

constexpr size_t kShortestSetupWrite = 10;
constexpr std::string_view kFlowControls[] = {"None", "HW(CTS/RTS)", "SW(XON/XOFF)"};
constexpr std::string_view kProtocols[] = {"Standard EMD", "Old VXR1100 MSF", "TAP 1.8"};
constexpr uint8_t kHardwareFlow = 1;
constexpr uint8_t kStandardEmd = 0;

std::string_view Choice(std::span<const std::string_view> texts, uint8_t index, uint8_t otherwise) {
  return texts[index < texts.size() ? index : otherwise];
}

// A stored text is known by its first letter.
uint8_t IndexOfChoice(std::span<const std::string_view> texts, std::string_view stored, uint8_t otherwise) {
  for (size_t i = 0; i < texts.size(); ++i) {
    if (StartsWithIgnoreCase(stored, texts[i].substr(0, 1))) return i;
  }
  return otherwise;
}

void WriteSetup(const PortKeys& keys, wire::Reader& in) {
  const auto [data_bits, stop_bits, parity, flow, modem, protocol] = in.record<Octets<6>>();
  ConfigSetString(keys.key("conf"), Format("%d,%d,%d,%c", static_cast<int>(LeadingNumber(in.text())),
                                           data_bits, stop_bits, parity));
  ConfigSetString(keys.key("flow"), Choice(kFlowControls, flow, kHardwareFlow));
  ConfigSetString(keys.key("modeminit"), modem ? "ON" : "OFF");
  ConfigSetString(keys.key("msgprotocol"), Choice(kProtocols, protocol, kStandardEmd));
}

// --- TAP

enum Kind {
  kNumber,
  kWord,  // 16 bits
  kBoolean,
  kFlag,  // a number, 0 or 1
  kBelowTwo,
  kBelowThree,
  kNumberOrName,
  kEndOfLine,
  kLogMethod,
  kNumberStart,
  kReserved,
};

struct Field {
  const char* name;
  Kind kind;
  const char* fallback = "0";
};

constexpr Field kUnused{"", kReserved};

// In the order of request and answer.
// clang-format off
constexpr Field kTapFields[] = {
    {"DNorName", kNumberOrName, "D"}, {"EOL", kEndOfLine, "1"}, {"ResponseCodes", kBoolean, "true"},
    {"TrailingDigitsLen", kNumber}, {"SmsMsf", kFlag}, {"LongMessage", kBelowThree}, {"IgnoreCheckSum", kBelowTwo},
    {"NoLogin", kBoolean}, {"LogMethod", kLogMethod, "1"},
    kUnused, kUnused, kUnused,
    {"SMS_action", kNumber}, {"SMS_ResponseEnabler", kNumber}, {"SMS_LedCtrl", kNumber}, {"SMS_IconNo", kNumber},
    {"SMS_PriColour", kNumber}, {"SMS_SetupSpec1", kNumber, "39"},
    {"SMS_AlertTone", kNumber, "10"}, {"SMS_AlertPattern", kNumber, "3"}, {"SMS_AlertVolume", kNumber, "3"},
    {"SMS_AlertTmeout", kNumber}, {"SMS_DispTimeout", kNumber},
    {"MSF_simul_limit", kNumber, "3"}, {"CBNaddhash", kNumber}, {"SMS_uses_alarm_lists", kNumber},
    kUnused, kUnused, kUnused, kUnused, kUnused, kUnused, kUnused,
    {"T1", kNumber, "2"}, {"T2", kNumber, "1"}, {"T3", kNumber, "10"}, {"T4", kNumber, "4"}, {"T5", kNumber, "8"},
    {"N1", kNumber, "3"}, {"N2", kNumber, "3"}, {"N3", kNumber, "3"},
    {"MaxSessionPerLogin", kWord}, {"MaxtimePerLogin", kWord},
    {"ExtractCBN", kBoolean, "true"}, {"RemoveCBNFromText", kBoolean}, {"CBNStart", kNumberStart, "First cipher"},
    {"PositionLetter", kNumber},
};

struct TapText {
  std::string_view name;
  const char* until_configured;
};
constexpr TapText kTapTexts[] = {
    {"CBNprefix", ""}, {"CBNsegmentStr", "E"}, {"CBNsegmentReplaceStr", "s"}, {"NCReleaseCmd", "*9"}, {"SSTstring", "PG1"},
};

constexpr std::pair<int, int> kResponseTextNumbers[] = {{111, 115}, {211, 214}, {501, 517}};
// clang-format on

constexpr size_t kShortestTapWrite = 52;
constexpr size_t kLongestTapText = 127;

std::string StoredForm(Kind kind, uint16_t value) {
  constexpr std::string_view kEndsOfLine[] = {"0 Auto", "1 CR", "2 LF", "3 CR+LF", "4 LF+CR"};
  constexpr std::string_view kLogMethods[] = {"0 no online log", "1 Send trace events (EMD & WEB)",
                                              "2 RS232 log printer", "3 Send trace events & to log printer"};
  switch (kind) {
    case kBoolean: return value ? "true" : "false";
    case kFlag: return value ? "1" : "0";
    case kBelowTwo: return std::to_string(value < 2 ? value : 0);
    case kBelowThree: return std::to_string(value < 3 ? value : 0);
    case kNumberOrName: return value == 'N' ? "N" : "D";
    case kEndOfLine: return std::string{Choice(kEndsOfLine, value, 1)};
    case kLogMethod:
      return std::string{value < std::size(kLogMethods) ? kLogMethods[value] : "1 Send trace events"};
    case kNumberStart: return value == 'P' ? "Position" : value == 'S' ? "Start letter" : "First cipher";
    default: return std::to_string(value);
  }
}

uint16_t AnsweredForm(Kind kind, std::string_view stored) {
  const uint8_t first = FirstCharacter(stored);
  switch (kind) {
    case kBoolean: return ConfigParseBool(stored);
    case kNumberOrName:
    case kLogMethod: return first;
    case kEndOfLine: return first - '0';
    case kNumberStart: return first == 'P' || first == 'S' ? first : 'C';
    default: return ConfigParseInt(stored);
  }
}

// The request may end after any of its texts.
void WriteTap(const PortKeys& keys, wire::Reader& in) {
  for (const Field& field : kTapFields) {
    const uint16_t value = field.kind == kWord ? in.le16() : in.u8();
    if (field.kind != kReserved) ConfigSetString(keys.key(field.name), StoredForm(field.kind, value));
  }
  const auto store_text = [&](std::string_view name) {
    if (in.empty()) return;
    std::string_view text = in.text().substr(0, kLongestTapText);
    if (name == "CBNsegmentStr" && text.ends_with(':')) text.remove_suffix(1);
    ConfigSetString(keys.key(name), text);
  };
  for (const TapText& text : kTapTexts) store_text(text.name);
  store_text("Password");
  ConfigSetBool(keys.key("has_been_configured"), true);
}

// The placeholder words only mark a key as not set.
std::vector<std::string> ReadTapTexts(PortKeys& keys) {
  const bool configured = ConfigGetBool(keys.key("has_been_configured"), false);
  std::vector<std::string> texts;
  for (const TapText& text : kTapTexts)
    texts.push_back(keys.Read(text.name, configured ? "" : text.until_configured));
  texts.push_back(ConfigGetString(keys.key("Password"), "NIL"));
  for (const auto& [first, last] : kResponseTextNumbers) {
    for (int number = first; number <= last; ++number)
      texts.push_back(keys.Read(Format("text%d", number), "nil"));
  }
  return texts;
}

// --- Alarm lists

constexpr size_t kShortestListWrite = 31;
constexpr size_t kReservedListBytes = 10;
constexpr size_t kLongestCompareText = 31;
constexpr int kClearingList = 11;

// In the order of request and answer.
constexpr const char* kAlarmFields[] = {"Enable",         "Action",
                                        "Response",       "Led",
                                        "Icon",           "Priority",
                                        "Colour",         "SetupSpec1",
                                        "AlartTone",      "AlertPattern",
                                        "AlertVolume",    "AlertTimeout",
                                        "DisplayTimeout", "TryToUpdatePreMsg",
                                        "TryToDelete"};

int AlarmListNumber(std::string_view id) {
  return id.starts_with('D') ? 0 : id.starts_with('C') ? kClearingList : static_cast<int>(LeadingNumber(id));
}

}  // namespace

void Rs232ProtocolSetupRWReq(Request request) {
  wire::Reader in{request.payload};
  PortKeys keys{"RS232", in};
  TracePrint(2, " ", "RS232PROTOCOL_SETUP_RW_REQ rec. in %s shelf %d  \n", "app_sys", keys.shelf());
  const bool cut_short = !in.empty() && request.payload.size() < kShortestSetupWrite;
  if (keys.on_a_shelf() && !in.empty() && !cut_short) WriteSetup(keys, in);

  const std::string conf = keys.Read("conf", "115200,8,1,N");
  std::vector<std::string_view> line = Split(conf, ',');
  line.resize(4);
  wire::Writer out;
  out.bytes(keys.port()).u8(keys.missing() + !keys.on_a_shelf() + cut_short).u8(7).u8(0);
  out.u8(FirstCharacter(line[1])).u8(FirstCharacter(line[2])).u8(FirstCharacter(line[3]));
  out.u8(IndexOfChoice(kFlowControls, keys.Read("flow", ""), kHardwareFlow));
  out.u8(keys.Read("modeminit", "ON").starts_with("ON"));
  out.u8(IndexOfChoice(kProtocols, keys.Read("msgprotocol", ""), kStandardEmd));
  Answer(request, out.text(line[0].substr(0, kLongestTapText)));
}

void AllowEditUserdataViaRS232RWReq(Request request) {
  constexpr char kKey[] = "app_db.allow_rs232_create_change";
  if (request.payload.size() == 1) ConfigSetBool(kKey, request.payload[0] == 1);
  TracePrint(2, " ", "AllowEditUserdataViaRS232RWReq\n");
  AnswerByte(request, ConfigGetBool(kKey, false));
}

void TapConfigurationRWReq(Request request) {
  wire::Reader in{request.payload};
  PortKeys keys{"TAP", in};
  if (keys.on_a_shelf() && request.payload.size() >= kShortestTapWrite) WriteTap(keys, in);

  const std::vector<std::string> texts = ReadTapTexts(keys);
  wire::Writer fields;
  for (const Field& field : kTapFields) {
    const uint16_t value =
        field.kind == kReserved ? 0 : AnsweredForm(field.kind, keys.Read(field.name, field.fallback));
    field.kind == kWord ? fields.le16(value) : fields.u8(value);
  }
  wire::Writer out;
  out.bytes(keys.port()).u8(keys.missing()).bytes(fields.view());
  for (size_t i = 0; i < texts.size(); ++i) {
    const size_t room = kMaxEmdPayload - out.size() - (texts.size() - i);  // each text keeps at least its NUL
    out.text(texts[i].substr(0, std::min(room, kLongestTapText)));
  }
  Answer(request, out);
}

void SmsAlarmListRWReq(Request request) {
  wire::Reader in{request.payload};
  const Octets<3> port = in.record<Octets<3>>();
  const auto id = in.remaining() > 2 ? in.record<FixedText<2>>() : FixedText<2>{};
  const int list = AlarmListNumber(id.view());
  const std::string prefix = Format("TAP.shelf%d.card0.port1.SMS_AlarmList%02d.", port[0], list);
  const bool wants_list = request.payload.size() > 6 && in.peek() == 1;
  if (request.payload.size() >= kShortestListWrite && port[0] >= 1 && port[0] <= kMaxShelves) {
    for (const char* name : kAlarmFields) ConfigSetInt(prefix + name, in.u8());
    in.skip(kReservedListBytes);
    ConfigSetString(prefix + "CompareText", in.text().substr(0, kLongestCompareText));
  }

  wire::Writer out;
  out.bytes(port).record(id);
  if (!wants_list) return Answer(request, out.u8(0));
  const int fallbacks[] = {
      0, 6, 79, 0, 0, 0, 0, 3, 2, 2, 2, 4, 4, list != kClearingList, list == kClearingList};
  for (size_t i = 0; i < std::size(kAlarmFields); ++i)
    out.u8(ConfigGetInt(prefix + kAlarmFields[i], fallbacks[i]));
  out.fill(kReservedListBytes)
      .text(ConfigGetString(prefix + "CompareText", "Not Disabled").substr(0, kLongestCompareText));
  Answer(request, out.fill(kLongestCompareText + 1));
}

}  // namespace admin
