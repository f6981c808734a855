// Requests about how calls and messages behave.
#include <algorithm>

#include "server/admin/options/requests.h"
#include "server/apps/call_settings.h"

namespace admin {
namespace {

constexpr size_t kLongestLinePrefix = 4;
constexpr size_t kLongestAccessCode = 8;
constexpr size_t kFeatureCodeLimit = 31;
constexpr size_t kLongestSharingText = 47;

constexpr char kAccessCodeKey[] = "system_event.system_access_code";
constexpr char kFeatureCodesEnableKey[] = "feature_codes.enable";
constexpr char kBusyToneKey[] = "app_db.ab_always_onhook_on_busytone";

template <typename T>
struct Setting {
  const char* key;
  T fallback;
};

// Each table is in the order of its messages.
// clang-format off
constexpr Setting<const char*> kFeatureCodes[] = {
    {"feature_codes.call_forward.unconditional.enable",  "*21*$#"},
    {"feature_codes.call_forward.voicemail.enable",      "*21*"},
    {"feature_codes.call_forward.unconditional.disable", "#21#"},
    {"feature_codes.pickup.local",                       "**3"},
    {"feature_codes.pickup.group_other",                 "**8"},
    {"feature_codes.conference.meetme",                  "**5$"},
};

constexpr Setting<int> kSharingNumbers[] = {
    {"Handset_sharing.max_simul_users",       1},
    {"Handset_sharing.timeout_simul_users",   5},
    {"Handset_sharing.timeout_assigned",      24},
    {"Handset_sharing.hs_react_multicharger", 1},
};

// The texts that handset sharing shows when they are not set: an answer tells what the handsets show.
constexpr Setting<const char*> kSharingTexts[] = {
    {"Handset_sharing.text1",     "Enter extension"},
    {"Handset_sharing.text2",     "Failed: re-enter extension"},
    {"Handset_sharing.text3",     "Enter password"},
    {"Handset_sharing.text4",     "Failed: re-enter password"},
    {"Handset_sharing.linebusy",  "Extension busy"},
    {"Handset_sharing.deAssign1", "Logged out by another user"},
    {"Handset_sharing.deAssign2", "Logged out by coexist timer"},
    {"Handset_sharing.deAssign3", "Logged out by charger"},
};
// clang-format on

using TextSettings = std::span<const Setting<const char*>>;

std::vector<std::string_view> ReadTexts(wire::Reader& in, TextSettings settings) {
  std::vector<std::string_view> texts(settings.size());
  for (std::string_view& text : texts) text = in.text();
  return texts;
}

void StoreTexts(TextSettings settings, const std::vector<std::string_view>& texts) {
  for (size_t i = 0; i < settings.size(); ++i) ConfigSetString(settings[i].key, texts[i]);
}

void AddStoredTexts(wire::Writer& out, TextSettings settings, size_t max_length) {
  for (const auto& [key, fallback] : settings) out.text(ConfigGetString(key, fallback).substr(0, max_length));
}

void SendFeatureCodesCfm(Request request, uint8_t error) {
  wire::Writer out;
  out.u8(error).u8(ConfigGetBool(kFeatureCodesEnableKey, true));
  AddStoredTexts(out, kFeatureCodes, kFeatureCodeLimit);
  Tell(request.origin, FEATURE_CODES_CFM, out);
}

void SendAccessCodeCfm(Request request, uint8_t status) {
  Tell(request.origin, ACCESS_CODE_CFM,
       wire::Writer{}.u8(status).text(ConfigGetString(kAccessCodeKey).substr(0, kLongestAccessCode)));
}

// The mode holds even when its time is refused.
bool WriteRingingMode(wire::Reader& in) {
  const uint8_t mode = in.u8();
  const uint8_t time = mode == 'E' ? in.u8() : 0;
  if (!in.ok() || (mode != 'E' && mode != 'S')) return false;
  store_ringing_mode(mode == 'E');
  return mode == 'S' || (time >= kShortestRingingTime && time <= kLongestRingingTime &&
                         ConfigSetInt(kMinRingingTimeKey, time));
}

}  // namespace

void LinePrefixReadReq(Request request) { Answer(request, wire::Writer{}.text(get_outgoing_line_prefix())); }

void LinePrefixWriteReq(Request request) {
  const std::string_view prefix = wire::TextUpToNul(request.payload);
  const bool accepted = !request.payload.empty() && prefix.size() <= kLongestLinePrefix;
  if (accepted) set_outgoing_line_prefix(prefix);
  AnswerByte(request, !accepted);
}

void RingingModeReadReq(Request request) {
  if (get_ringing_mode() != kRingingExchange) return AnswerByte(request, 'S');
  Answer(request, wire::Writer{}.u8('E').u8(get_min_ringing_time()));
}

void RingingModeWriteReq(Request request) {
  wire::Reader in{request.payload};
  AnswerByte(request, !WriteRingingMode(in));
}

void FeatureCodesReadReq(Request request) { SendFeatureCodesCfm(request, 0); }

void FeatureCodesWriteReq(Request request) {
  wire::Reader in{request.payload};
  const bool enable = in.u8() != 0;
  const std::vector<std::string_view> codes = ReadTexts(in, kFeatureCodes);
  if (!in.ok()) return SendFeatureCodesCfm(request, 1);
  ConfigSetBool(kFeatureCodesEnableKey, enable);
  const bool fit = std::all_of(codes.begin(), codes.end(),
                               [](std::string_view code) { return code.size() < kFeatureCodeLimit; });
  if (fit) StoreTexts(kFeatureCodes, codes);
  SendFeatureCodesCfm(request, !fit);
}

void AccessCodeReadReq(Request request) { SendAccessCodeCfm(request, 0); }

void AccessCodeWriteReq(Request request) {
  const bool stored =
      !request.payload.empty() &&
      ConfigSetString(kAccessCodeKey, wire::TextUpToNul(request.payload).substr(0, kLongestAccessCode));
  SendAccessCodeCfm(request, !stored);
}

void MsfBetweenPpReq(Request request) {
  const std::string_view verb = wire::TextUpToNul(request.payload);
  if (verb == "status")
    return Answer(request, wire::Writer{}.u8(0).text(GetMsfBetweenPp() ? "enable" : "disable"));
  const bool stored = !request.payload.empty() && ConfigSetBool(kMsfBetweenPpKey, verb == "enable");
  Answer(request, wire::Writer{}.u8(!stored).u8(0));
}

void InternalSwitchingReadReq(Request request) {
  Answer(request, wire::Writer{}.u8(GetInternalClipPresentationAb()).u8(GetInternalSwitchingPermits()));
}

void InternalSwitchingWriteReq(Request request) {
  if (request.payload.size() < 2) return AnswerByte(request, 1);
  SetInternalClipPresentationAb(request.payload[0] != 0);
  SetInternalSwitchingPermits(request.payload[1]);
  AnswerByte(request, 0);
}

void HandsetSharingReadReq(Request request) {
  wire::Writer out;
  for (const auto& [key, fallback] : kSharingNumbers) out.u8(ConfigGetInt(key, fallback));
  AddStoredTexts(out, kSharingTexts, kLongestSharingText);
  Answer(request, out);
}

void HandsetSharingWriteReq(Request request) {
  wire::Reader in{request.payload};
  const ByteView numbers = in.bytes(std::size(kSharingNumbers));
  const std::vector<std::string_view> texts = ReadTexts(in, kSharingTexts);
  if (!in.ok()) return AnswerByte(request, 1);
  for (size_t i = 0; i < numbers.size(); ++i) ConfigSetInt(kSharingNumbers[i].key, numbers[i]);
  StoreTexts(kSharingTexts, texts);
  AnswerByte(request, 0);
}

void AbLineReleaseOnBusyToneRWReq(Request request) {
  if (request.payload.size() == 1) ConfigSetBool(kBusyToneKey, request.payload[0] != 0);
  TracePrint(2, " ", "AbLineReleaseOnBusyToneRWReq\n");
  AnswerByte(request, ConfigGetBool(kBusyToneKey, false));
}

}  // namespace admin
