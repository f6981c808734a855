// Reading users: the look-ups and the single fields.
#include "lib/qcrypt/qcrypt.h"
#include "lib/qsf/config.h"
#include "lib/qsf/text.h"
#include "server/db/state.h"

using namespace db;

namespace {

DbText TextOf(const User* user, std::string User::*field) { return user ? DbText{user->*field} : DbText{}; }

template <typename T>
T ValueOf(const User* user, T User::*field, std::type_identity_t<T> none = {}) {
  return user ? user->*field : none;
}

}  // namespace

UserId db_get_highest_UserId() { return TheTables().users().highest(); }
Ppid db_get_highest_PPID() { return static_cast<Ppid>(TheTables().devices().highest()); }
Ppid db_get_PPID(UserId user) { return ValueOf(FindUser(user), &User::ppid, kNoPpid); }
UserId db_get_UserId_PPID(Ppid ppid) { return TheTables().UserOf(ppid); }
UserId db_get_UserId_by_LocalNo(std::string_view number) { return TheTables().ByLocalNo(number); }
UserId db_get_UserId_by_SipUserName(std::string_view utf8_name) {
  return TheTables().BySipUserName(utf8_name);
}
UserId db_get_UserId_by_AnalogPort(AnalogPortKey key) { return TheTables().ByAnalogPort(key); }
Ppid db_get_PPID_by_LocalNo(std::string_view number) { return db_get_PPID(db_get_UserId_by_LocalNo(number)); }
Ppid db_get_PPID_by_AnalogPort(AnalogPortKey key) { return db_get_PPID(db_get_UserId_by_AnalogPort(key)); }
Ppid db_get_PPID_by_IPEI(const Ipei& ipei) { return TheTables().ByIpei(ipei); }

NumberMatch db_match_LocalNo(std::string_view digits, Ppid* ppid) {
  const UserId user = db_get_UserId_by_LocalNo(digits);
  if (user == kNoUser)
    return TheTables().AnyNumberBeginsWith(digits) ? NumberMatch::kPrefix : NumberMatch::kNone;
  if (ppid) *ppid = db_get_PPID(user);
  return NumberMatch::kExact;
}

DbText db_get_LocalNo(UserId user) { return TextOf(FindUser(user), &User::local_no); }
DbText db_get_Name(UserId user) { return TextOf(FindUser(user), &User::name); }
DbText db_get_StandbyText(UserId user) { return TextOf(FindUser(user), &User::standby_text); }
DbText db_get_PresentationText(UserId user) { return TextOf(FindUser(user), &User::presentation_text); }
DbText db_get_CfuNumber(UserId user) { return TextOf(FindUser(user), &User::cfu_number); }
DbText db_get_AC(UserId user) { return TextOf(FindUser(user), &User::access_code); }
char db_get_LineType(UserId user) { return ValueOf(FindUser(user), &User::line_type); }
AnalogPortKey db_get_AnalogPort(UserId user) {
  return ValueOf(FindUser(user), &User::analog_port, kNoAnalogPort);
}
int8_t db_get_tx_gain(UserId user) { return ValueOf(FindUser(user), &User::tx_gain); }
int8_t db_get_rx_gain(UserId user) { return ValueOf(FindUser(user), &User::rx_gain); }

bool db_check_AC(UserId user, std::optional<std::string_view> code) {
  const DbText own = db_get_AC(user);
  if (!own) return false;
  if (!code) return own.empty();
  return qcrypt_equal(wire::AsBytes(*code), wire::AsBytes(own.empty() ? SystemAccessCode() : own.str()));
}

DbText db_get_LocalNo_PPID(Ppid ppid) { return db_get_LocalNo(db_get_UserId_PPID(ppid)); }
DbText db_get_Name_PPID(Ppid ppid) { return db_get_Name(db_get_UserId_PPID(ppid)); }
DbText db_get_StandbyText_PPID(Ppid ppid) { return db_get_StandbyText(db_get_UserId_PPID(ppid)); }
DbText db_get_PresentationText_PPID(Ppid ppid) { return db_get_PresentationText(db_get_UserId_PPID(ppid)); }
char db_get_LineType_PPID(Ppid ppid) { return db_get_LineType(db_get_UserId_PPID(ppid)); }
bool db_is_SIP_PPID(Ppid ppid) { return db_get_LineType_PPID(ppid) == kLineSip; }
AnalogPortKey db_get_AnalogPort_PPID(Ppid ppid) { return db_get_AnalogPort(db_get_UserId_PPID(ppid)); }
Barring db_get_Disabled_PPID(Ppid ppid) { return ValueOf(FindUserOf(ppid), &User::barring); }
uint32_t db_get_LID_PPID(Ppid ppid) { return ValueOf(FindUserOf(ppid), &User::lid); }

DbText db_get_SipUserNameUtf8(UserId user) { return TextOf(FindUser(user), &User::sip_user_name); }
DbText db_get_SipUserNameUtf8_PPID(Ppid ppid) { return db_get_SipUserNameUtf8(db_get_UserId_PPID(ppid)); }
DbText db_get_SipDisplayNameUtf8(UserId user) { return TextOf(FindUser(user), &User::display_name); }
DbText db_get_SipAuthUserUtf8(UserId user) { return TextOf(FindUser(user), &User::auth_user); }
DbText db_get_SipAuthPasswordUtf8(UserId user) { return TextOf(FindUser(user), &User::auth_password); }
DbText db_get_SipDomainUtf8(UserId user) { return TextOf(FindUser(user), &User::sip_domain); }
DbText db_get_UUID(UserId user) { return TextOf(FindUser(user), &User::uuid); }

std::string db_get_CucmDeviceName(UserId user) {
  const DbText uuid = db_get_UUID(user);
  return uuid ? "SEP" + ToUpper(uuid.substr(uuid.rfind('-') + 1)) : "";
}

bool db_handset_login_enabled() { return ConfigGetBool("dect.handset_login", false); }

std::string db::SystemAccessCode() { return ConfigGetString("system_event.system_access_code"); }
