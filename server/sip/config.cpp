/*
 * Fills the process's single SipConfig from a table that gives each configuration key its default,
 * its manner of reading and the field it lands in. SipConfigInit clears the record, reads the
 * table, derives the user agent, the culture and the status texts from it, and subscribes to
 * changes last. A change then arrives as one key and value and is stored through the same visitor,
 * which picks the conversion by the type of the field. The order of the table matters, as its
 * first entry sets the mode by which later ones are read or skipped. Readers get the record by
 * const reference and see changes in place.
 */
#include "server/sip/config.h"

#include <algorithm>
#include <cstdint>
#include <variant>

#include "lib/qsf/config.h"
#include "lib/qsf/immortal.h"
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "server/core/identity.h"
#include "server/core/text.h"
#include "server/sipcall/lync/lync.h"

namespace sip {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Like the other text limits, this shortens a longer value and does not refuse it.
constexpr size_t kMaxUserAgent = 63;
constexpr size_t kMaxHostname = 63;
// Six pairs of hex digits with five colons between them: 12 + 5 = 17.
constexpr size_t kMaxMac = 17;

// The table below holds addresses of its members, so it has to stay the same object; SipConfigInit
// resets it by assigning to it in place.
SipConfig config;

// Holds the handle that SipConfigInit gets and SipConfigShutdown gives back.
struct Subscriptions {
  ConfigSubscription changes;
};

// A string field together with the number of bytes it may take from a value.
struct TextField {
  std::string* text;
  size_t max_length;
};

using Converter = void (*)(std::string_view value);

// Applies to the reading at start-up only; SipConfigKeyChanged stores a key whatever its kind. An
// entry that is skipped because its mode is off does not get its fallback either: the field keeps
// what the reset in SipConfigInit gave it.
enum Reading {
  kPlain,
  kWriteBack,  // a key that is not set is given its default
  kInLync,     // these two are written back too, but read at start-up only in that mode
  kWithCucm,
};

// One row of the table. The fallback is text and takes the same path as a configured value, so it
// must be written in the form that the field's conversion understands.
struct Setting {
  const char* key;
  const char* fallback;
  Reading reading;
  // The alternative held here selects the overload of Store. A bare number takes the unit of its
  // field: 30 is half a minute in a field of seconds and 30 ms in one of milliseconds. A converter
  // serves values that need a mapping of their own.
  std::variant<bool*, int*, uint16_t*, uint8_t*, seconds*, milliseconds*, TextField, Converter> field;
};

// Serves two keys. In the table sip.dnsmethod comes after sip.proxy.transport and overwrites its
// result, which is why ReadSettings looks at the latter again. Whatever is not dnssrv, an empty
// value included, means address records.
void SetDnsMethod(std::string_view value) {
  config.dns_method = EqualsIgnoreCase(value, "dnssrv") ? DnsMethod::kSrv : DnsMethod::kAddress;
}

// A value that is neither tcp nor tls, in any case of letters, quietly becomes UDP.
void SetTransport(std::string_view value) {
  config.transport = EqualsIgnoreCase(value, "tcp")   ? TransportKind::kTcp
                     : EqualsIgnoreCase(value, "tls") ? TransportKind::kTls
                                                      : TransportKind::kUdp;
}

// The comparison is exact here, case included; the default "ignore" and any other word leave it
// off.
void SetDetachAction(std::string_view value) { config.deregister_on_detach = value == "deregister"; }

// Numbers with any one character between them. The positions behind the last keep their values.
void SetCodecs(std::string_view value) {
  // Runs over the fixed positions, so numbers beyond the last position are dropped.
  for (int& codec : config.media.codecs) {
    // A shorter list replaces only the front: after 64,1,2,0,0,0 a change to 8 leaves 8,1,2,0,0,0.
    if (value.empty()) return;
    size_t used = 0;
    // As the board's 32-bit strtol gives it: a number beyond the range of int is its nearest end.
    codec = static_cast<int>(std::clamp<long long>(LeadingNumber(value, 0, &used), INT32_MIN, INT32_MAX));
    // Steps over the number and the separator: "64,1" loses three characters and leaves "1". The
    // last number has no separator behind it, and the minimum keeps remove_prefix within the text.
    value.remove_prefix(std::min(used + 1, value.size()));
  }
}

TextField Proxy(size_t index) { return {&config.proxies[index].domain, 127}; }
TextField Code(FeatureCode code) { return {&config.feature_codes[code], 31}; }

// clang-format off
const Setting kSettings[] = {
    {"sip.lync.enable",                       "false",        kPlain,     &config.lync_mode},
    {"sip.localport",                         "5060",         kWriteBack, &config.localport},
    {"sip.vlan_cos",                          "3",            kWriteBack, &config.vlan_cos},
    {"sip.tos",                               "96",           kWriteBack, &config.tos},
    {"sip.media.vlan_cos",                    "5",            kWriteBack, &config.media.vlan_cos},
    {"sip.media.tos",                         "184",          kWriteBack, &config.media.tos},
    {"sip.defaultdomain",                     "example.com",  kWriteBack, TextField{&config.defaultdomain, 255}},
    {"sip.maxforwards",                       "70",           kWriteBack, &config.maxforwards},
    {"sip.client_transaction_timeout",        "16000",        kWriteBack, &config.client_transaction_timeout},
    {"sip.blacklist_timeout",                 "30",           kWriteBack, &config.blacklist_timeout},
    {"sip.onholdtone",                        "true",         kWriteBack, &config.onholdtone},
    {"sip.showstatustext",                    "true",         kWriteBack, &config.showstatustext},
    {"sip.proxy.domain",                      "",             kPlain,     Proxy(0)},
    {"sip.proxy.port",                        "0",            kWriteBack, &config.proxies[0].port},
    {"sip.proxy.priority",                    "1",            kWriteBack, &config.proxies[0].priority},
    {"sip.proxy.weight",                      "100",          kWriteBack, &config.proxies[0].weight},
    {"sip.proxy.domain2",                     "",             kPlain,     Proxy(1)},
    {"sip.proxy.port2",                       "0",            kWriteBack, &config.proxies[1].port},
    {"sip.proxy.priority2",                   "2",            kWriteBack, &config.proxies[1].priority},
    {"sip.proxy.weight2",                     "100",          kWriteBack, &config.proxies[1].weight},
    {"sip.proxy.domain3",                     "",             kPlain,     Proxy(2)},
    {"sip.proxy.port3",                       "0",            kWriteBack, &config.proxies[2].port},
    {"sip.proxy.priority3",                   "3",            kWriteBack, &config.proxies[2].priority},
    {"sip.proxy.weight3",                     "100",          kWriteBack, &config.proxies[2].weight},
    {"sip.proxy.domain4",                     "",             kPlain,     Proxy(3)},
    {"sip.proxy.port4",                       "0",            kWriteBack, &config.proxies[3].port},
    {"sip.proxy.priority4",                   "4",            kWriteBack, &config.proxies[3].priority},
    {"sip.proxy.weight4",                     "100",          kWriteBack, &config.proxies[3].weight},
    {"sip.proxy.transport",                   "",             kPlain,     SetDnsMethod},
    {"sip.dnsmethod",                         "arecord",      kWriteBack, SetDnsMethod},
    {"sip.transport",                         "udp",          kWriteBack, SetTransport},
    {"sip.use_sips_uri",                      "false",        kWriteBack, &config.use_sips_uri},
    {"sip.tls_allow_insecure",                "false",        kWriteBack, &config.tls_allow_insecure},
    {"sip.send_to_current_registrar",         "false",        kWriteBack, &config.send_to_current_registrar},
    {"sip.separate_endpoint_ports",           "false",        kWriteBack, &config.separate_endpoint_ports},
    {"sip.pound_dials_overlap",               "false",        kWriteBack, &config.pound_dials_overlap},
    {"sip.callwaiting",                       "true",         kWriteBack, &config.callwaiting},
    {"sip.rfc3325",                           "true",         kWriteBack, &config.rfc3325},
    {"sip.send_bye_with_refer",               "true",         kWriteBack, &config.send_bye_with_refer},
    {"sip.send_bye_with_refer_notify",        "true",         kWriteBack, &config.send_bye_with_refer_notify},
    {"sip.hold_before_refer",                 "true",         kWriteBack, &config.hold_before_refer},
    {"sip.media.sdp_ignore_version",          "false",        kWriteBack, &config.media.sdp_ignore_version},
    {"sip.media.sdp_hold_null_connection",    "false",        kWriteBack, &config.media.sdp_hold_null_connection},
    {"sip.media.sdp_hold_attribute_sendonly", "true",         kWriteBack, &config.media.sdp_hold_attribute_sendonly},
    {"sip.media.srtp.enable",                 "true",         kWriteBack, &config.media.srtp_enable},
    {"sip.media.srtp.required",               "false",        kWriteBack, &config.media.srtp_required},
    {"sip.media.srtp.lifetime",               "false",        kWriteBack, &config.media.srtp_lifetime},
    {"sip.media.srtp.mki",                    "false",        kWriteBack, &config.media.srtp_mki},
    {"sip.gruu",                              "true",         kWriteBack, &config.gruu},
    {"sip.tcp_contact_ephemeral_port",        "false",        kWriteBack, &config.tcp_contact_ephemeral_port},
    {"sip.nat_keepalive",                     "1",            kWriteBack, &config.nat_keepalive},
    {"sip.nat_keepalive_interval",            "30",           kWriteBack, &config.nat_keepalive_interval},
    {"network.hostname",                      "",             kPlain,     TextField{&config.hostname, kMaxHostname}},
    {"system.mac",                            "",             kPlain,     TextField{&config.device_mac, kMaxMac}},
    {"sip.registration_expire",               "3600",         kWriteBack, &config.registration_expire},
    {"sip.registration_max_pending",          "1",            kWriteBack, &config.registration_max_pending},
    {"sip.dect_detach_action",                "ignore",       kWriteBack, SetDetachAction},
    {"sip.auth.username",                     "",             kPlain,     TextField{&config.auth_username, 31}},
    {"sip.auth.password",                     "",             kPlain,     TextField{&config.auth_password, 31}},
    {"sip.auth.realm",                        "",             kPlain,     TextField{&config.auth_realm, 63}},
    {"sip.dtmf.rtp",                          "true",         kWriteBack, &config.dtmf_rtp},
    {"sip.dtmf.rtp_payload_type",             "96",           kWriteBack, &config.dtmf_rtp_payload_type},
    {"sip.dtmf.info",                         "false",        kWriteBack, &config.dtmf_info},
    {"sip.dtmf.duration",                     "270",          kWriteBack, &config.dtmf_duration},
    {"sip.mwi.enable",                        "true",         kWriteBack, &config.mwi_enable},
    {"sip.mwi.subscribe",                     "false",        kWriteBack, &config.mwi_subscribe},
    {"sip.mwi.expire",                        "3600",         kWriteBack, &config.mwi_expire},
    {"sip.media.ptime",                       "20",           kWriteBack, &config.media.ptime},
    {"sip.media.port",                        "58000",        kWriteBack, &config.media.port},
    {"sip.media.codecs",                      "64,1,2,0,0,0", kWriteBack, SetCodecs},
    {"sip.media.sdp_answer_with_preferred",   "false",        kWriteBack, &config.media.sdp_answer_with_preferred},
    {"sip.media.sdp_answer_single",           "false",        kWriteBack, &config.media.sdp_answer_single},
    {"feature_codes.enable",                  "false",        kWriteBack, &config.feature_codes_enable},
    {"feature_codes.call_forward.unconditional.enable",  "*21*$#", kWriteBack, Code(kForwardUnconditionalCode)},
    {"feature_codes.call_forward.voicemail.enable",      "*21*",   kInLync,    Code(kForwardToVoicemailCode)},
    {"feature_codes.call_forward.unconditional.disable", "#21#",   kWriteBack, Code(kForwardOffCode)},
    {"feature_codes.pickup.local",            "**3",          kWithCucm,  Code(kPickupLocalCode)},
    {"feature_codes.pickup.group_other",      "**8",          kWithCucm,  Code(kPickupGroupCode)},
    {"feature_codes.conference.meetme",       "**5$",         kWithCucm,  Code(kMeetMeCode)},
    {"sip.media.ice.enable",                  "false",        kWriteBack, &config.media.ice_enable},
    {"sip.media.turn.enable",                 "false",        kWriteBack, &config.media.turn_enable},
    {"sip.media.turn.server",                 "",             kPlain,     TextField{&config.media.turn_server, 63}},
    {"sip.media.turn.username",               "",             kPlain,     TextField{&config.media.turn_username, 31}},
    {"sip.media.turn.password",               "",             kPlain,     TextField{&config.media.turn_password, 31}},
    {"sip.media.default_relay",               "false",        kPlain,     &config.media.default_relay},
    {"sip.media.rfc3489",                     "true",         kPlain,     &config.media.rfc3489},
    {"sip.lync.trusted",                      "false",        kPlain,     &config.lync_trusted},
    {"sip.lync.online_login_host",            "login.microsoftonline.com", kPlain, TextField{&config.lync_online_login_host, 255}},
    {"sip.messaging.in_dialog",               "false",        kPlain,     &config.messaging_in_dialog},
    {"sip.messaging.use_invite_header",       "false",        kPlain,     &config.messaging_use_invite_header},
    {"sip.music_on_hold",                     "false",        kWriteBack, &config.music_on_hold},
    {"dect.handset_login",                    "false",        kPlain,     &config.handset_login},
    {"sip.allow_auto_offhook",                "false",        kWriteBack, &config.allow_auto_offhook},
};

// Changes that are taken calmly: the first three are read at start-up only, and the web page's music file is
// read by nobody, as the media resources play whatever lies in their music folder.
constexpr std::string_view kIgnoredChanges[] = {"sip.media.srtp.enable", "sip.cert_prov_url", "sip.gnutls_log_level",
                                                "sip.music_on_hold_file"};

// The culture cannot be built from the language code alone: en becomes en-US, da becomes da-DK,
// and no becomes nb-NO.
constexpr std::pair<std::string_view, const char*> kCultures[] = {
    {"da", "da-DK"}, {"de", "de-DE"}, {"en", "en-US"}, {"es", "es-ES"}, {"fr", "fr-FR"}, {"it", "it-IT"},
    {"no", "nb-NO"}, {"nl", "nl-NL"}, {"pt", "pt-PT"}, {"ru", "ru-RU"}, {"sv", "sv-SE"},
};
// clang-format on

struct Store {
  // Only a view, so the caller's string must live until the visit is over.
  std::string_view value;
  // Worked out by the caller, because the two paths differ: start-up uses ConfigParseBool, while a
  // reported change counts as true only when it reads exactly "true".
  bool as_bool;

  // Preferred to the number template below for a bool field; without it the word "true" would be
  // parsed as a number.
  void operator()(bool* field) const { *field = as_bool; }
  // The limit counts bytes, and the field gets its own copy of the text.
  void operator()(TextField field) const { *field.text = value.substr(0, field.max_length); }
  void operator()(Converter convert) const { convert(value); }
  // Serves the integers and the durations alike. The cast does not check the range: 300 stored in
  // an eight-bit field leaves 44.
  template <typename Number>
  void operator()(Number* field) const {
    *field = static_cast<Number>(ConfigParseInt(value));
  }
};

// Lync does not work without them.
void ForceIceAndTurn() {
  // Only ever switches on. It runs after each stored change, so turning ICE or TURN off has no
  // effect in Lync mode; when that mode ends, both stay on until their own keys change or the
  // settings are read again.
  if (config.lync_mode) config.media.ice_enable = config.media.turn_enable = true;
}

// "PCS12Ab" is 12.1.2.
std::string DottedVersion(std::string_view pcs) {
  // Text without the prefix gives a version of zeros. Like the normal result it ends in a dot,
  // because the build number is appended directly.
  if (!StartsWithIgnoreCase(pcs, "PCS")) return "0.0.0.";
  // Counts from 1, so A or a is 1 and b is 2. A position past the end or an underscore gives 0:
  // "PCS12" and "PCS12__" both become 12.0.0. The fixed positions 5 and 6 below take the number to
  // have two digits.
  const auto letter = [pcs](size_t position, char first) {
    return position < pcs.size() && pcs[position] != '_' ? pcs[position] - first + 1 : 0;
  };
  return Format("%d.%d.%d.", static_cast<int>(LeadingNumber(pcs.substr(3))), letter(5, 'A'), letter(6, 'a'));
}

// Needs lync_mode to be settled, since it decides whether the software version appears in dotted
// form or as it is stored.
void SipBuildUserAgent() {
  const std::string pcs = ConfigGetString("system.swpcs");
  const std::string mac = ConfigGetString("system.mac");
  std::string text =
      Format("%s/%s%s %s", GetProductName(), (config.lync_mode ? DottedVersion(pcs) : pcs).c_str(),
             GetBuildNumber().c_str(), ConfigGetString("system.swpartno").c_str());
  // The address goes last, without its colons, so it is the first thing to suffer when the text is
  // cut to its limit.
  if (ConfigGetBool("sip.useragent_mac", true) && !mac.empty()) text += ' ' + ReplaceAll(mac, ":", "");
  // Trimming after the cut also removes a space that the cut may have left at the end.
  config.user_agent = Trim(text.substr(0, kMaxUserAgent));
}

// Gets the keys under sip. and feature_codes. only, as subscribed in SipConfigInit. The table's
// network., system. and dect. entries therefore keep their start-up values.
void SipConfigKeyChanged(std::string_view key, std::string_view value) {
  for (const std::string_view ignored : kIgnoredChanges) {
    if (key == ignored) return;
  }
  for (const Setting& setting : kSettings) {
    if (key != setting.key) continue;
    // The fallback plays no part here; what was reported is stored, even when it is empty.
    std::visit(Store{value, value == "true"}, setting.field);
    // The visit above has already stored the new mode. Switching it does not read the entries
    // marked kInLync again, nor rebuild the user agent.
    if (key == "sip.lync.enable" && config.lync_mode) cert_keep_reserve();  // for the sign-ins to come
    return ForceIceAndTurn();
  }
  // This key has no row in the table because SipBuildUserAgent reads it itself; building the text
  // again is all that a change needs.
  if (key == "sip.useragent_mac") return SipBuildUserAgent();
  if (!key.starts_with("sip.lync."))
    LogMessage(kLogError, "Unknown SIP configuration key: %s", std::string{key}.c_str());
}

// Runs on a freshly cleared record. The skipping below relies on cucm_interworking, set before the
// call, and on lync_mode, set by the first row.
void ReadSettings() {
  for (const Setting& setting : kSettings) {
    if (setting.reading == kInLync && !config.lync_mode) continue;
    if (setting.reading == kWithCucm && !config.cucm_interworking) continue;
    // Apart from the plain ones, keys are read with the call that also stores a missing default,
    // so the configuration then shows the value in use.
    const std::string value = setting.reading == kPlain
                                  ? ConfigGetString(setting.key, setting.fallback)
                                  : ConfigGetStringUpdate(setting.key, setting.fallback);
    std::visit(Store{value, ConfigParseBool(value)}, setting.field);
  }
  // At start-up either of the two keys asks for SRV records.
  if (config.dns_method == DnsMethod::kAddress) SetDnsMethod(ConfigGetString("sip.proxy.transport"));
  // Has to follow the loop: the rows for ICE and TURN come after the one for Lync and would
  // overwrite what was forced earlier.
  ForceIceAndTurn();
}

// The match is exact, so only the bare two-letter codes of the table are found; any other language
// gives an empty culture.
std::string CultureOf(std::string_view language) {
  for (const auto& [code, culture] : kCultures) {
    if (language == code) return culture;
  }
  return {};
}

// The texts are translated once, at start-up, and kept as the result of that moment. The
// initialisers must follow the order in which StatusTexts declares its members.
StatusTexts TranslatedStatusTexts() {
  return {.error = Translate("Error"),
          .media_failed = Translate("Media failed"),
          .held = Translate("Held"),
          .hold_transfer = Translate("Hold/Transfer"),
          .transfer = Translate("Transfer"),
          .voicemail = Translate("Voicemail"),
          .transport_error = Translate("Transport error"),
          .timeout_error = Translate("Timeout error"),
          .transfer_pending = Translate("Transfer pending"),
          .joining_conference = Translate("Joining conference"),
          .conference = Translate("Conference"),
          .insufficient_bandwidth = Translate("Insufficient Bandwidth")};
}

}  // namespace

// The reference stays valid through later changes and even another SipConfigInit, but the values
// behind it may change; a caller that needs a steady value has to copy it.
const SipConfig& Config() { return config; }

void SipConfigInit() {
  // Also clears what has no key in the table, such as the blocking set by SipConfigSetBlocking.
  config = {};
  // Must come before ReadSettings, which skips the kWithCucm rows unless this is set. Only the
  // value 1 turns it on.
  config.cucm_interworking = EnvironmentNumber("VXR5400_CUCM", 0) == 1;
  ReadSettings();
  SipBuildUserAgent();
  // The culture is filled in Lync mode only and stays empty otherwise; a missing language counts
  // as English and gives en-US.
  if (config.lync_mode) config.lync_culture = CultureOf(ConfigGetString("language", "en"));
  config.status_texts = TranslatedStatusTexts();
  // Subscribed last, so that a reported change meets a record that is already complete and is not
  // overwritten by the start-up reading.
  qsf::Immortal<Subscriptions>().changes = ConfigSubscribe("sip.*|feature_codes.*", SipConfigKeyChanged);
}

// Ends the reports only; the record keeps its last values and can still be read.
void SipConfigShutdown() { ConfigUnsubscribe(qsf::Immortal<Subscriptions>().changes); }

// Kept in memory only and not written to the configuration, so it has to be sent again after a new
// SipConfigInit. Any nonzero block_messages counts as on.
void SipConfigSetBlocking(const SipBlockingReq& request) {
  config.message_blocking = request.block_messages != 0;
  config.call_blocking = {static_cast<SipBlockingReq::Mode>(request.mode.value()), request.user_name.str(),
                          static_cast<int>(request.response_code)};
}

// Stores the key for the next start and also sets the field directly, so the new value holds on
// return, whenever the change is reported back through SipConfigKeyChanged.
void SipConfigSetSrtpRequired(bool required) {
  ConfigSetBool("sip.media.srtp.required", required);
  config.media.srtp_required = required;
}

// The secure scheme needs both conditions: with use_sips_uri set but UDP or TCP as the transport
// the result is still "sip".
const char* SipScheme() {
  return config.transport == TransportKind::kTls && config.use_sips_uri ? "sips" : "sip";
}

}  // namespace sip
