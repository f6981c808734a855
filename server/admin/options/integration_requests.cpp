// Requests about what the server works with: the corporate phonebook, the application interface and Lync.
#include "lib/qcrypt/qcrypt.h"
#include "lib/qsf/text.h"
#include "server/admin/options/requests.h"
#include "server/build_settings.h"

namespace admin {
namespace {

struct PhonebookSetting {
  const char* key;
  const char* fallback;
};

// By data type.
// clang-format off
constexpr PhonebookSetting kPhonebookTexts[] = {
    {"phonebook.source",                 "disabled"},
    {"phonebook.encoding",               "utf-8"},
    {"phonebook.csv_number_fields",      "2"},
    {"phonebook.ldap_uri",               ""},
    {"phonebook.ldap_bind_user",         ""},
    {"phonebook.ldap_bind_password",     ""},
    {"phonebook.ldap_base",              ""},
    {"phonebook.ldap_filter",            "(objectClass=person)"},
    {"phonebook.ldap_attributes",        "cn,telephoneNumber,mobile"},
    {"phonebook.ldap_number_attributes", "telephoneNumber,mobile"},
    {"phonebook.ldap_names",             ""},
    {"phonebook.ldap_prefixes",          "+=00"},
};
// clang-format on
constexpr uint8_t kRefreshIntervalType = 12;
constexpr uint8_t kEndOfSettingsType = 13;
constexpr char kRefreshIntervalKey[] = "phonebook.ldap_refresh_interval";
constexpr size_t kPhonebookTextLimit = 255;

constexpr char kRpcUserKey[] = "application.username";
constexpr char kRpcPasswordKey[] = "application.password";
constexpr char kRpcEnableKey[] = "application.enable_rpc";
constexpr size_t kLongestRpcText = 30;
enum RpcStatus : uint8_t { kRpcDone, kBadUserName, kBadPassword };

constexpr char kLyncEnableKey[] = "sip.lync.enable";
constexpr char kLyncTrustedKey[] = "sip.lync.trusted";

void SendTextSettingCfm(Request request, bool error, uint8_t tag, uint8_t data_type,
                        std::string_view text = {}) {
  Tell(request.origin, PHONEBOOK_SETTING_CFM,
       wire::Writer{}
           .u8(error || text.size() >= kPhonebookTextLimit)
           .u8(tag)
           .u8(data_type)
           .text(text.substr(0, kPhonebookTextLimit - 1)));
}

bool IsRpcText(std::string_view text) {
  constexpr std::string_view kAllowed =
      ",0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ .!#%&/()=?+@;:*$<>'_-";
  return text.size() <= kLongestRpcText && text.find_first_not_of(kAllowed) == std::string_view::npos;
}

// As the application service compares it. An empty text is no password.
std::string RpcPasswordDigest(std::string_view password) {
  if (password.empty()) return "";
  qcrypt::Digest md5 = qcrypt_digest_new(qcrypt::DigestType::kMd5);
  qcrypt_digest_update(md5, "qoprtmzkvu" + std::string{password});
  Octets<16> digest;
  qcrypt_digest_final(md5, digest);
  return wire::ToHex(digest);
}

void SendRpcLoginCfm(Request request, RpcStatus status) {
  ConfigGetStringUpdate(kRpcPasswordKey, RpcPasswordDigest(kFactoryRpcPassword));
  const std::string user = ConfigGetStringUpdate(kRpcUserKey, kFactoryRpcUser).substr(0, kLongestRpcText + 1);
  Tell(request.origin, RPC_LOGIN_CFM, wire::Writer{}.u8(status).text(user).text("*****"));
}

void SendRpcEnableCfm(Request request, uint8_t status) {
  Tell(request.origin, RPC_ENABLE_CFM, wire::Writer{}.u8(status).u8(ConfigGetBool(kRpcEnableKey, false)));
}

void SendLyncCfm(Request request, uint8_t status) {
  Tell(request.origin, LYNC_CFM,
       wire::Writer{}
           .u8(status)
           .u8(ConfigGetBool(kLyncEnableKey, false))
           .u8(ConfigGetBool(kLyncTrustedKey, false)));
}

}  // namespace

void PhonebookSettingReadReq(Request request) {
  const uint8_t type = wire::Reader{request.payload}.u8();
  if (type == kRefreshIntervalType)
    return SendTextSettingCfm(request, false, 0, type,
                              std::to_string(ConfigGetIntUpdate(kRefreshIntervalKey, 3600)));
  if (type < std::size(kPhonebookTexts))
    return SendTextSettingCfm(request, false, 1, type,
                              ConfigGetString(kPhonebookTexts[type].key, kPhonebookTexts[type].fallback));
  LogMessage(kLogError, "Wrong DataTypes in get_phonebook_data %d", type);
  SendTextSettingCfm(request, false, 1, type);
}

void PhonebookSettingWriteReq(Request request) {
  wire::Reader in{request.payload};
  const uint8_t tag = in.u8();
  const uint8_t type = in.u8();
  if (!in.ok()) return SendTextSettingCfm(request, true, tag, type);
  const std::string_view text = in.text().substr(0, kPhonebookTextLimit);
  if (type < std::size(kPhonebookTexts)) ConfigSetString(kPhonebookTexts[type].key, text);
  if (type == kRefreshIntervalType) ConfigSetInt(kRefreshIntervalKey, LeadingNumber(text));
  if (type > kEndOfSettingsType) LogMessage(kLogError, "Wrong DataTypes in phonebookreq %d", type);
  SendTextSettingCfm(request, text.size() == kPhonebookTextLimit, tag, type);
}

void RpcLoginReadReq(Request request) { SendRpcLoginCfm(request, kRpcDone); }

void RpcLoginWriteReq(Request request) {
  wire::Reader in{request.payload};
  const std::string_view user = in.text();
  if (user.empty() || !IsRpcText(user)) return SendRpcLoginCfm(request, kBadUserName);
  const std::string_view password = in.text();
  if (!in.ok() || !IsRpcText(password)) return SendRpcLoginCfm(request, kBadPassword);
  ConfigSetString(kRpcUserKey, user);
  ConfigSetString(kRpcPasswordKey, RpcPasswordDigest(password));
  SendRpcLoginCfm(request, kRpcDone);
}

void RpcEnableReadReq(Request request) { SendRpcEnableCfm(request, 0); }

void RpcEnableWriteReq(Request request) {
  SendRpcEnableCfm(request,
                   request.payload.empty() || !ConfigSetBool(kRpcEnableKey, request.payload[0] != 0));
}

void LyncReadReq(Request request) { SendLyncCfm(request, 0); }

void LyncWriteReq(Request request) {
  if (request.payload.size() < 2) return SendLyncCfm(request, 1);
  ConfigSetBool(kLyncEnableKey, request.payload[0] != 0);
  ConfigSetBool(kLyncTrustedKey, request.payload[1] != 0);
  Tell(request.origin, LYNC_CFM, wire::Writer{}.u8(0).bytes(request.payload.first(2)));
}

}  // namespace admin
