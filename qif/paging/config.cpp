// The configuration record of the TAP port, read from its shelf's keys once the shelf is known.
#include <algorithm>

#include "lib/qsf/config.h"
#include "lib/qsf/text.h"
#include "qif/paging/paging.h"

namespace paging {
namespace {

// clang-format off
constexpr size_t  kPrefixLimit          = 15;
// Applied after blanks are removed, so only visible characters count towards the 11.
constexpr size_t  kShortTextLimit       = 11;
constexpr size_t  kPasswordLimit        = 7;
constexpr size_t  kResponseTextLimit    = 79;
// A configured count above this is not clamped to it: 12 becomes 9, while 11 stays 11 and 0
// becomes 2. ReadLimitKeys makes the choice.
constexpr int     kMaxSimultaneousPages = 11;
constexpr uint8_t kTooManyPagesBecome   = 9;
constexpr uint8_t kNoPagesBecome        = 2;

// Name of a key and the text used, and written back to the configuration, when that key is
// missing.
struct ResponseTextKey {
  const char* name;
  const char* fallback;
};

// The position in this table is the index into `config.texts`, and the receiver picks a text by
// its ResponseText value. The rows must therefore stay in the order of that enumeration, and a row
// left out would leave a null name at the end of the array.
constexpr ResponseTextKey kResponseTextKeys[kResponseTexts] = {
    {"text111", "111 Busy please wait"},
    {"text112", "112 Maximum pages entered per session"},
    {"text113", "113 Max time per session"},
    {"text114", "corvanix DECT server pager service"},
    {"text115", "115 Thanks for using corvanix"},
    {"text211", "211 Page send successfully"},
    {"text212", "212 Long message truncated and send"},
    {"text213", "213 Message hold for deferred delivery"},
    {"text214", "214 characters maximum truncated and send"},
    {"text501", "501 Time out"},
    {"text502", "502 Unexpected characters received"},
    {"text503", "503 Excessive attempts to send/re-send a transaction with checksum errors"},
    {"text504", "504 Illegal characters"},
    {"text505", "505 Alphanumeric characters not allowed"},
    {"text506", "506 Excessive invalid message received"},
    {"text507", "507 Incorrect logon sequence"},
    {"text508", "508 Service type not supported"},
    {"text509", "509 Invalid password"},
    {"text510", "510 Illegal Pager ID"},
    {"text511", "511 Invalid Pager ID"},
    {"text512", "512 Temporarily can not deliver to Pager ID - try later"},
    {"text513", "513 Message to long - rejected"},
    {"text514", "514 Checksum error"},
    {"text515", "515 Message format error"},
    {"text516", "516 Message quota temporarily exceeded"},
    {"text517", "517 characters maximum, message rejected"},
};
// clang-format on

TapConfig config;

// How a missing key is taken.
enum class Missing { kAllowed, kCounted, kCountedAndTraced };

// Reads the keys of one shelf and keeps count of those that were missing. One reader is passed
// through all the Read functions, so the count covers the whole pass.
class KeyReader {
 public:
  explicit KeyReader(uint8_t shelf) : shelf_(shelf) {}

  // Family "TAP", name "T1" and shelf 3 give "TAP.shelf3.card0.port1.T1". The lengths are passed
  // along because a string_view need not end in a null character.
  std::string Key(std::string_view family, std::string_view name) const {
    return Format("%.*s.shelf%d.card0.port1.%.*s", static_cast<int>(family.size()), family.data(), shelf_,
                  static_cast<int>(name.size()), name.data());
  }

  std::string Text(std::string_view name, std::string_view fallback, Missing missing,
                   std::string_view family = "TAP") {
    bool found = false;
    std::string value = ConfigGetString(Key(family, name), fallback, &found);
    Note(name, found, missing);
    return value;
  }

  int32_t Int(std::string_view name, int32_t fallback, Missing missing = Missing::kCountedAndTraced) {
    bool found = false;
    const int32_t value = ConfigGetInt(Key("TAP", name), fallback, &found);
    Note(name, found, missing);
    return value;
  }

  bool Bool(std::string_view name, bool fallback, Missing missing = Missing::kCountedAndTraced) {
    bool found = false;
    const bool value = ConfigGetBool(Key("TAP", name), fallback, &found);
    Note(name, found, missing);
    return value;
  }

  // With every counted key missing the sum is 1 serial, 20 behaviour, 14 limit, 8 call-back and 26
  // text keys, 69 in all, which fits the byte. The count would wrap after 255.
  uint8_t missing() const { return missing_; }

 private:
  void Note(std::string_view name, bool found, Missing missing) {
    // Keys marked kAllowed leave no mark at all; kCounted ones raise the count but stay out of the
    // trace.
    if (found || missing == Missing::kAllowed) return;
    ++missing_;
    // The key's trace name has stood like this since the old product.
    const std::string shown = name == "N1" ? "n!" : std::string{name};
    if (missing == Missing::kCountedAndTraced)
      TapTrace(2, "TAP process ConfigGet %s failed \n", shown.c_str());
  }

  uint8_t shelf_;
  uint8_t missing_ = 0;
};

// Keeps the low eight bits only, so 256 turns into 0. Range checks have to come before the call.
uint8_t Byte(int32_t value) { return static_cast<uint8_t>(value); }
char FirstOf(const std::string& text, char fallback) { return text.empty() ? fallback : text[0]; }

// The blanks go first and the cut comes second; the other way round, blanks would use up part of
// the limit.
std::string WithoutBlanks(std::string text, size_t limit) {
  std::erase(text, ' ');
  return text.substr(0, limit);
}

// Exchanges the two bytes of the low 16 bits: 10 (0x000A) becomes 0x0A00, which is 2560, and 0
// stays 0. Whoever reads the two per-login limits gets them in this swapped form.
uint16_t Swapped(int32_t value) {
  const auto word = static_cast<uint16_t>(value);
  return static_cast<uint16_t>(word >> 8 | word << 8);
}

// "BAUD,D,S,P": a character that is not there leaves its built-in value.
void ReadLineSettings(const std::string& conf) {
  config.baud = static_cast<uint32_t>(LeadingNumber(conf));
  // Rebuilt from the number rather than copied from the key, so the text and the number agree.
  config.baud_text = std::to_string(config.baud);
  const size_t comma = conf.find(',');
  // Without a comma only the baud rate is taken; the other settings keep the values TapConfig
  // starts with.
  if (comma == std::string::npos) return;
  // Offsets count from the first comma and assume one character per setting: in "9600,8,1,N" the
  // comma is at 4, so offsets 1, 3 and 5 reach '8', '1' and 'N'. Past the end it yields a null
  // character, which none of the tests below accept.
  const auto at = [&](size_t offset) { return comma + offset < conf.size() ? conf[comma + offset] : '\0'; };
  if (at(1) >= '0' && at(1) <= '9') config.data_bits = Byte(at(1) - '0');
  if (at(3) >= '0' && at(3) <= '9') config.stop_bits = Byte(at(3) - '0');
  if (at(5) != '\0') config.parity = static_cast<char>(toupper(at(5)));
}

void ReadSerialKeys(KeyReader& keys) {
  ReadLineSettings(keys.Text("conf", "9600,8,1,N", Missing::kAllowed, "RS232"));
  const char flow =
      static_cast<char>(toupper(FirstOf(keys.Text("flow", "HW(CTS/RTS)", Missing::kAllowed, "RS232"), 'N')));
  // Only the first letter decides, in either case: "HW(CTS/RTS)" gives 1, a text with S gives 2,
  // and anything else, an empty text included, gives 0.
  config.flow = flow == 'H' ? 1 : flow == 'S' ? 2 : 0;
  config.modem_init = keys.Text("modeminit", "OFF", Missing::kCountedAndTraced, "RS232").starts_with("ON");
}

void ReadBehaviourKeys(KeyReader& keys) {
  config.dn_or_name = FirstOf(keys.Text("DNorName", "D", Missing::kCountedAndTraced), 'D');
  // The leading digit is the value, so "1 CR" gives 1. The receiver tests for 1 and 2: with 2 an
  // LF ends a line, with 1 an LF inside a field is kept in the block.
  config.eol = Byte(FirstOf(keys.Text("EOL", "1 CR", Missing::kCountedAndTraced), '0') - '0');
  config.response_codes = keys.Bool("ResponseCodes", false);
  config.trailing_digits = Byte(keys.Int("TrailingDigitsLen", 0));
  config.sms_msf = Byte(keys.Int("SmsMsf", 1));
  config.long_message = Byte(keys.Int("LongMessage", 0));
  // The receiver compares checksums only when this is 0, so with the fallback of 1 they are
  // collected but not compared.
  config.ignore_checksum = Byte(keys.Int("IgnoreCheckSum", 1));
  config.no_login = keys.Bool("NoLogin", false);
  config.log_method = FirstOf(keys.Text("LogMethod", "1", Missing::kCountedAndTraced), '1');
  config.sms_action = Byte(keys.Int("SMS_action", 1));
  config.sms_response_enabler = Byte(keys.Int("SMS_ResponseEnabler", 2));
  config.sms_led_ctrl = Byte(keys.Int("SMS_LedCtrl", 2));
  config.sms_icon = Byte(keys.Int("SMS_IconNo", 0));
  config.sms_pri_colour = Byte(keys.Int("SMS_PriColour", 2));
  config.sms_setup_spec1 = Byte(keys.Int("SMS_SetupSpec1", 39));
  config.sms_alert_tone = Byte(keys.Int("SMS_AlertTone", 10));
  config.sms_alert_pattern = Byte(keys.Int("SMS_AlertPattern", 3));
  config.sms_alert_volume = Byte(keys.Int("SMS_AlertVolume", 3));
  config.sms_alert_timeout = Byte(keys.Int("SMS_AlertTmeout", 0));
  config.sms_display_timeout = Byte(keys.Int("SMS_DispTimeout", 0));
}

void ReadLimitKeys(KeyReader& keys) {
  // Presence is looked up separately because Int() keeps its own result to itself. The default is
  // written only after Int() has run; written earlier, the key would be there and not be counted
  // as missing.
  bool found = ConfigGet(keys.Key("TAP", "MSF_simul_limit")).has_value();
  const int32_t pages = keys.Int("MSF_simul_limit", 3);
  if (!found) ConfigSetInt(keys.Key("TAP", "MSF_simul_limit"), 3);
  config.simultaneous_pages = pages == 0                      ? kNoPagesBecome
                              : pages > kMaxSimultaneousPages ? kTooManyPagesBecome
                                                              : Byte(pages);
  found = ConfigGet(keys.Key("TAP", "CBNaddhash")).has_value();
  int32_t hash = keys.Int("CBNaddhash", 0);
  if (hash > 1) hash = 0;
  // Stores the 0 for a missing key and also over a value above 1, so a stored 5 is replaced in the
  // configuration as well as in the record. A stored 1 is left alone.
  if (!found || hash == 0) ConfigSetInt(keys.Key("TAP", "CBNaddhash"), hash);
  config.cbn_add_hash = Byte(hash);
  const char* const names[] = {"T1", "T2", "T3", "T4", "T5", "N1", "N2", "N3"};
  // Paired with `names` by position, and the same position is the index in `timers_and_counts`: T1
  // to T5 land in 0 to 4, N1 to N3 in 5 to 7.
  const int32_t fallbacks[] = {2, 1, 10, 4, 8, 3, 3, 3};
  for (size_t i = 0; i < std::size(names); ++i)
    config.timers_and_counts[i] = Byte(keys.Int(names[i], fallbacks[i]));
  config.max_sessions_per_login = Swapped(keys.Int("MaxSessionPerLogin", 0));
  config.max_time_per_login = Swapped(keys.Int("MaxtimePerLogin", 0));
  config.extract_cbn = keys.Bool("ExtractCBN", true);
  config.remove_cbn_from_text = keys.Bool("RemoveCBNFromText", false);
}

void ReadCallBackKeys(KeyReader& keys, bool configured) {
  const char start = FirstOf(keys.Text("CBNStart", "First cipher", Missing::kCounted), 'F');
  // Only P and S are kept as they are; every other first letter, the F of the fallback included,
  // is recorded as 'C'.
  config.cbn_start = start == 'P' || start == 'S' ? start : 'C';
  config.position_letter = Byte(keys.Int("PositionLetter", 0, Missing::kCounted));
  // The fallback is a single blank, which is then removed, so it amounts to an empty prefix.
  config.cbn_prefix = WithoutBlanks(keys.Text("CBNprefix", " ", Missing::kCounted), kPrefixLimit);
  // Once the port has been configured, a missing key means an empty text; before that it means the
  // built-in one. An entry deleted on purpose thus does not come back as "*9" or "PG1".
  const auto marked = [&](const char* name, const char* fallback) {
    return WithoutBlanks(keys.Text(name, configured ? "" : fallback, Missing::kCounted), kShortTextLimit);
  };
  config.cbn_segment = marked("CBNsegmentStr", "E");
  config.cbn_segment_replace = marked("CBNsegmentReplaceStr", "s");
  config.nc_release_cmd = marked("NCReleaseCmd", "*9");
  config.service_string = marked("SSTstring", "PG1");
  // Blanks are kept here, unlike in the texts above, and the comparison at logon is exact. Seven
  // characters are also what fits the receiver's logon line after ESC and a three-character
  // service prefix.
  config.password = keys.Text("Password", "", Missing::kCounted).substr(0, kPasswordLimit);
}

void ReadResponseTexts(KeyReader& keys) {
  for (size_t i = 0; i < kResponseTexts; ++i) {
    const ResponseTextKey& key = kResponseTextKeys[i];
    // Has to be known before the write below, which creates the key. Text() still counts it as
    // missing on this pass.
    const bool found = ConfigGet(keys.Key("TAP", key.name)).has_value();
    config.texts[i] = keys.Text(key.name, key.fallback, Missing::kCounted).substr(0, kResponseTextLimit);
    if (!found) ConfigSetString(keys.Key("TAP", key.name), key.fallback);
  }
}

}  // namespace

// Hands out the one shared record itself, not a copy. ReadTapConfig overwrites it in place, so
// pointers into its strings should not be kept across a new read.
TapConfig& Config() { return config; }

uint8_t ReadTapConfig(uint8_t shelf) {
  // Starting from a fresh record keeps values of an earlier read from surviving. The texts are
  // filled in before the early return below, so they are there even when TAP is not enabled.
  config = TapConfig{};
  for (size_t i = 0; i < kResponseTexts; ++i) config.texts[i] = kResponseTextKeys[i].fallback;
  KeyReader keys{shelf};
  bool found = false;
  const std::string protocol_key = keys.Key("RS232", "msgprotocol");
  const std::string protocol = ConfigGetString(protocol_key, "Standard EMD", &found);
  LogMessage(kLogInfo, "In %s key is '%s', text is '%s' \n", "ReadTapConfig", protocol_key.c_str(),
             protocol.c_str());
  TapTrace(2, "Shelf %d, %s read msgprotocol :'%s'\n", shelf, "ReadTapConfig", protocol.c_str());
  // Only the first letter counts, in either case. The fallback begins with S, and a missing key is
  // ruled out by `found` as well.
  config.tap = found && !protocol.empty() && toupper(protocol[0]) == 'T';
  if (!config.tap) {
    TapTrace(2, "Shelf %d, TAP process not enabled'\n", shelf);
    // The same 0 is returned when TAP is enabled and no counted key was missing; `config.tap`
    // tells the two apart.
    return 0;
  }
  ReadSerialKeys(keys);
  // Asked directly and not through the reader, so its absence does not add to the missing count.
  const bool configured = ConfigGetBool(keys.Key("TAP", "has_been_configured"), false);
  ReadBehaviourKeys(keys);
  ReadLimitKeys(keys);
  ReadCallBackKeys(keys, configured);
  ReadResponseTexts(keys);
  return keys.missing();
}

}  // namespace paging
