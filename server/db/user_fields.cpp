// The table of the user fields that EMD requests read and write.
#include "server/db/user_fields.h"

#include <algorithm>

#include "lib/qsf/text.h"
#include "server/core/text.h"
#include "server/db/devices.h"
#include "server/db/state.h"
#include "server/sipcall/sipcall.h"

namespace db {
namespace {

constexpr uint32_t kSubscribedBit = 1 << 2;  // of the special behaviour; it is not the user's to set
constexpr int kHexadecimal = 16;

// A user that is being written. The analog line comes in three fields.
struct Draft {
  User& user;
  uint8_t shelf;
  uint8_t card;
  uint8_t port;
};

// Showing.

template <std::string User::*kText>
std::string Text(UserId, const User& user) {
  return user.*kText;
}

template <std::string User::*kText>
std::string Utf8(UserId, const User& user) {
  return Utf8ToDectString(user.*kText);
}

template <std::string ProductData::*kText>
std::string Product(UserId, const User& user) {
  const Device* device = FindDevice(user.ppid);
  return device ? device->product.*kText : "";
}

template <auto kPart>
std::string Analog(UserId, const User& user) {
  return user.analog_port == kNoAnalogPort ? "" : std::to_string(kPart(user.analog_port));
}

std::string IpeiText(UserId, const User& user) { return user.ipei == kNoIpei ? "" : IpeiToString(user.ipei); }
std::string LineType(UserId, const User& user) { return {user.line_type}; }
std::string Lid(UserId, const User& user) { return Format("%x", user.lid); }
std::string IdText(UserId id, const User&) { return std::to_string(id); }
std::string PpidText(UserId, const User& user) {
  return user.ppid == kNoPpid ? "" : std::to_string(user.ppid);
}
std::string SharingFlag(UserId, const User& user) { return std::to_string(user.sharing_flag); }

std::string ServiceStatus(UserId, const User& user) {
  return std::string{kServiceStatusNames[static_cast<int>(user.barring)]};
}

std::string PbxConnection(UserId id, const User& user) {
  if (user.is_sip()) return SipUserRegistered(id) ? "up" : "down";
  if (user.line_type != kLineAnalog) return "";
  const AnalogPortKey key = user.analog_port;
  const bool is_fitted =
      key != kNoAnalogPort &&
      AnalogPort(key) < TheState().analog_lines.lines[AnalogShelf(key) - 1][AnalogCard(key) - 1];
  return is_fitted ? "up" : "down";
}

std::string PartNo(UserId, const User& user) {
  return SwPartNoText(db_get_device_SwPartNo(user.ppid).value_or(kUnknownSwPartNo));
}

std::string Activity(UserId, const User& user) {
  return db_activity_text(db_get_device_activity(user.ppid).activity);
}

std::string ActivityTime(UserId, const User& user) {
  const DeviceActivity latest = db_get_device_activity(user.ppid);
  return latest.activity == PpActivity::kNone ? "" : FormatLocalTime("%d-%m-%Y %H:%M:%S", latest.time);
}

std::string SipStatus(UserId id, const User& user) {
  return user.is_sip() ? std::to_string(SipUserRegisterResponseCode(id)) : "";
}

std::string Assignment(UserId, const User& user) {
  if (user.sharing() == Sharing::kHandset) return db_get_LocalNo(user.linked_user).str();
  std::string list;
  for (const std::string& number : user.shared_numbers) {
    if (!number.empty()) list += list.empty() ? number : "," + number;
  }
  return list;
}

std::string Behaviour(UserId, const User& user) {
  return Format("%x", user.special_behaviour | (db_is_subscribed(user.ppid) ? kSubscribedBit : 0));
}

// Taking. What is wrong with a text that is taken as it is shows when the user is validated.

template <std::string User::*kText>
DbStatus SetText(Draft& draft, std::string_view text) {
  draft.user.*kText = text;
  return DbStatus::kOk;
}

template <std::string User::*kText>
DbStatus SetCut(Draft& draft, std::string_view text) {
  return SetText<kText>(draft, text.substr(0, kMaxText));
}

template <std::string User::*kText>
DbStatus SetUtf8(Draft& draft, std::string_view text) {
  return SetText<kText>(draft, DectToUtf8String(text));
}

// An empty text is 0.
template <typename T>
DbStatus SetNumber(T& number, std::string_view text, int base, DbStatus fault) {
  const std::optional<T> value = text.empty() ? T{} : ParseNumber<T>(text, base);
  number = value.value_or(number);
  return value ? DbStatus::kOk : fault;
}

// The web interface shows a missing card or shelf as "-", and sends that back.
template <uint8_t Draft::*kPart>
DbStatus SetAnalog(Draft& draft, std::string_view text) {
  return SetNumber(draft.*kPart, text == "-" ? "" : text, 10, DbStatus::kInvalidLid);
}

DbStatus SetIpei(Draft& draft, std::string_view text) {
  const std::optional<Ipei> ipei = text.empty() ? kNoIpei : StringToIpei(text);
  draft.user.ipei = ipei.value_or(kNoIpei);
  return ipei ? DbStatus::kOk : DbStatus::kInvalidIpei;
}

// No request writes the SIP display name, so it follows the name.
DbStatus SetName(Draft& draft, std::string_view text) {
  draft.user.name = text.substr(0, kMaxText);
  draft.user.display_name = DectToUtf8String(draft.user.name, kMaxSipText);
  std::erase_if(draft.user.display_name, IsControl);
  return DbStatus::kOk;
}

DbStatus SetLineType(Draft& draft, std::string_view text) {
  draft.user.line_type = text.empty() ? '\0' : ToUpper(text).front();
  return DbStatus::kOk;
}

DbStatus SetLid(Draft& draft, std::string_view text) {
  return SetNumber(draft.user.lid, text, kHexadecimal, DbStatus::kInvalidLid);
}

DbStatus SetServiceStatus(Draft& draft, std::string_view text) {
  const auto* name = std::find(std::begin(kServiceStatusNames), std::end(kServiceStatusNames), ToLower(text));
  if (name == std::end(kServiceStatusNames) && !text.empty()) return DbStatus::kInvalidInput;
  draft.user.barring = text.empty() ? Barring::kAllowed : static_cast<Barring>(name - kServiceStatusNames);
  return DbStatus::kOk;
}

DbStatus SetSharingFlag(Draft& draft, std::string_view text) {
  return SetNumber(draft.user.sharing_flag, text, 10, DbStatus::kInvalidInput);
}

DbStatus SetBehaviour(Draft& draft, std::string_view text) {
  const DbStatus status =
      SetNumber(draft.user.special_behaviour, text, kHexadecimal, DbStatus::kInvalidInput);
  draft.user.special_behaviour &= ~kSubscribedBit;
  return status;
}

struct Field {
  UserField bit;
  std::string (*show)(UserId, const User&);
  DbStatus (*take)(Draft&, std::string_view);  // null: it can only be read
};

using enum UserField;

// clang-format off
constexpr Field kFields[] = {
    {kIpei,             IpeiText,                                SetIpei},
    {kLocalNo,          Text<&User::local_no>,                   SetText<&User::local_no>},
    {kName,             Text<&User::name>,                       SetName},
    {kStandbyText,      Text<&User::standby_text>,               SetCut<&User::standby_text>},
    {kPresentationText, Text<&User::presentation_text>,          SetCut<&User::presentation_text>},
    {kAccessCode,       Text<&User::access_code>,                SetText<&User::access_code>},
    {kLineType,         LineType,                                SetLineType},
    {kLid,              Lid,                                     SetLid},
    {kAnalogPort,       Analog<AnalogPort>,                      SetAnalog<&Draft::port>},
    {kAnalogCard,       Analog<AnalogCard>,                      SetAnalog<&Draft::card>},
    {kAnalogShelf,      Analog<AnalogShelf>,                     SetAnalog<&Draft::shelf>},
    {kServiceStatus,    ServiceStatus,                           SetServiceStatus},
    {kAuthUser,         Utf8<&User::auth_user>,                  SetUtf8<&User::auth_user>},
    {kAuthPassword,     Utf8<&User::auth_password>,              SetUtf8<&User::auth_password>},
    {kSipUserName,      Utf8<&User::sip_user_name>,              SetUtf8<&User::sip_user_name>},
    {kCfuNumber,        Text<&User::cfu_number>,                 SetText<&User::cfu_number>},
    {kSipDomain,        Utf8<&User::sip_domain>,                 SetUtf8<&User::sip_domain>},
    {kSipDisplayName,   Utf8<&User::display_name>,               nullptr},
    {kPbxConnection,    PbxConnection,                           nullptr},
    {kSwPartNo,         PartNo,                                  nullptr},
    {kSwPcs,            Product<&ProductData::sw_pcs>,           nullptr},
    {kUserId,           IdText,                                  nullptr},
    {kPpid,             PpidText,                                nullptr},
    {kLastActivity,     Activity,                                nullptr},
    {kLastActivityTime, ActivityTime,                            nullptr},
    {kSipStatus,        SipStatus,                               nullptr},
    {kProductId,        Product<&ProductData::product_id>,       nullptr},
    {kProductionStamp,  Product<&ProductData::production_stamp>, nullptr},
    {kHwPcs,            Product<&ProductData::hw_pcs>,           nullptr},
    {kSharingFlag,      SharingFlag,                             SetSharingFlag},
    {kSharingGroup,     Text<&User::sharing_group>,              SetText<&User::sharing_group>},
    {kSwVersion,        Product<&ProductData::sw_version>,       nullptr},
    {kSharedNumbers,    Assignment,                              nullptr},
    {kUuid,             Text<&User::uuid>,                       SetText<&User::uuid>},
    {kProductName,      Product<&ProductData::product_name>,     nullptr},
    {kModelNo,          Product<&ProductData::model_no>,         nullptr},
    {kSpecialBehaviour, Behaviour,                               SetBehaviour},
};
// clang-format on

// Calls `visit` for each bit of `spec` that carries a text, with null for one that has no meaning.
void ForEachField(InfoSpec spec, auto visit) {
  for (spec &= ~BitOf(kInfoSpec2Follows); spec != 0; spec &= spec - 1) {
    const auto bit = static_cast<UserField>(std::countr_zero(spec));
    const auto* field =
        std::find_if(std::begin(kFields), std::end(kFields), [&](const Field& f) { return f.bit == bit; });
    visit(field == std::end(kFields) ? nullptr : field);
  }
}

}  // namespace

void WriteFieldTexts(wire::Writer& out, UserId id, InfoSpec spec) {
  ForEachField(spec, [&](const Field* field) { out.text(field ? field->show(id, *FindUser(id)) : ""); });
}

DbStatus ReadFieldTexts(wire::Reader& in, User& user, InfoSpec spec) {
  const User before = user;
  const AnalogPortKey key = user.analog_port == kNoAnalogPort ? 0 : user.analog_port;
  Draft draft{user, AnalogShelf(key), AnalogCard(key), static_cast<uint8_t>(AnalogPort(key))};
  DbStatus status = DbStatus::kOk;
  ForEachField(spec, [&](const Field* field) {
    const std::string_view text = in.text();
    // A text that comes back as it was shown is no change: showing may have lost characters of it.
    if (status == DbStatus::kOk && field && field->take && text != field->show(kNoUser, before)) {
      status = field->take(draft, text);
    }
  });
  const bool has_line = draft.shelf != 0 || draft.card != 0;
  user.analog_port = has_line ? MakeAnalogPortKey(draft.shelf, draft.card, draft.port) : kNoAnalogPort;
  return in.ok() ? status : DbStatus::kParameterMissing;
}

}  // namespace db
