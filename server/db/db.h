// The subscriber database as the rest of the server sees it: users, handsets and who has which.
//
// Any id may be passed. An accessor that ends in _PPID answers for the user of that handset. Where there is
// no such user or handset the answer is a null DbText, kNoUser, kNoPpid, kNoAnalogPort, nothing, false or 0.
// Texts are in the handsets' 8-bit character set unless the name says Utf8.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "lib/qsf/signal.h"
#include "proto/subscriber.h"

// A text of the database, valid until the database next changes. A field that is not set is empty. Where
// there is no such user or handset it is null: it tests false, and otherwise reads as empty too.
class DbText : public std::string_view {
 public:
  DbText() = default;
  explicit DbText(const std::string& text) : std::string_view(text) {}

  explicit operator bool() const { return data() != nullptr; }
  const char* c_str() const { return data() ? data() : ""; }
  std::string str() const { return c_str(); }
};

// The handlers of APP_DB_PROCESS_ID and USER_DEVICE_BINDING_PROCESS_ID.
void AppDbSignalHandler(Signal signal);
void UserDeviceBindingSignalHandler(Signal signal);

// Finding users and handsets.

UserId db_get_highest_UserId();
Ppid db_get_highest_PPID();
Ppid db_get_PPID(UserId user);
UserId db_get_UserId_PPID(Ppid ppid);
UserId db_get_UserId_by_LocalNo(std::string_view number);
UserId db_get_UserId_by_SipUserName(std::string_view utf8_name);
UserId db_get_UserId_by_AnalogPort(AnalogPortKey key);
Ppid db_get_PPID_by_LocalNo(std::string_view number);
Ppid db_get_PPID_by_AnalogPort(AnalogPortKey key);
Ppid db_get_PPID_by_IPEI(const Ipei& ipei);

enum class NumberMatch { kExact = 0, kNone = 1, kPrefix = 2 };

// How dialled digits compare with all local numbers. `ppid` is written on an exact match.
NumberMatch db_match_LocalNo(std::string_view digits, Ppid* ppid);

// Users.

DbText db_get_LocalNo(UserId user);
DbText db_get_Name(UserId user);
DbText db_get_StandbyText(UserId user);
DbText db_get_PresentationText(UserId user);
DbText db_get_CfuNumber(UserId user);
DbText db_get_AC(UserId user);
char db_get_LineType(UserId user);
AnalogPortKey db_get_AnalogPort(UserId user);
int8_t db_get_tx_gain(UserId user);  // dB
int8_t db_get_rx_gain(UserId user);

// Whether `code` is the user's access code or, when the user has none, the system's. Without a code: whether
// the user has none.
bool db_check_AC(UserId user, std::optional<std::string_view> code);

DbText db_get_LocalNo_PPID(Ppid ppid);
DbText db_get_Name_PPID(Ppid ppid);
DbText db_get_StandbyText_PPID(Ppid ppid);
DbText db_get_PresentationText_PPID(Ppid ppid);
char db_get_LineType_PPID(Ppid ppid);
bool db_is_SIP_PPID(Ppid ppid);
AnalogPortKey db_get_AnalogPort_PPID(Ppid ppid);
Barring db_get_Disabled_PPID(Ppid ppid);
uint32_t db_get_LID_PPID(Ppid ppid);
inline constexpr uint32_t kLidMasterHandset = 1;

// SIP.

DbText db_get_SipUserNameUtf8(UserId user);
DbText db_get_SipUserNameUtf8_PPID(Ppid ppid);
DbText db_get_SipDisplayNameUtf8(UserId user);
DbText db_get_SipAuthUserUtf8(UserId user);
DbText db_get_SipAuthPasswordUtf8(UserId user);
DbText db_get_SipDomainUtf8(UserId user);
DbText db_get_UUID(UserId user);
std::string db_get_CucmDeviceName(UserId user);  // "SEP" and the UUID's last 12 digits
bool db_handset_login_enabled();

// The user's cache entry of that name: "cert" or "key".
std::optional<std::string> db_data_cache_read(UserId user, std::string_view name);

// Handsets. A shared line without a handset has a PPID too; it counts as native and has no IPEI.

inline constexpr RfpNo kUnknownRfp = 0xFFFF;

Ipei db_get_device_IPEI(Ppid ppid);      // all zero when there is none
RfpNo db_get_device_LastRfp(Ppid ppid);  // kUnknownRfp when not known
DbText db_get_device_ModelNo(Ppid ppid);
DbText db_get_device_SwPcs(Ppid ppid);
std::optional<SwPartNo> db_get_device_SwPartNo(Ppid ppid);  // kUnknownSwPartNo until it is reported

// Byte 0, bits 0xFC: presence display. Byte 1, bit 0x01: emergency dial mask; bit 0x02: hidden text entry.
Octets<2> db_get_device_Capabilities(Ppid ppid);

bool db_is_native_device(Ppid ppid);
bool db_is_known_EMC(const Ipei& ipei);
bool db_is_EMC905_device(Ppid ppid);
bool db_is_EMC286_5984_device(Ppid ppid);
bool db_is_not_listed_handset(Ppid ppid);  // false only for the partner handsets of kOemSwPartNos
bool db_is_handset_series_1(Ppid ppid);
bool db_is_handset_series_2(Ppid ppid);
bool db_device_pcs_12A_or_later(Ppid ppid);

// For the DECT stack.

// What a handset tells of itself when it subscribes or registers its location. Long texts are cut.
struct ProductData {
  SwPartNo sw_part_no = kUnknownSwPartNo;
  Octets<2> capabilities{};
  std::string sw_pcs;
  std::string hw_pcs;
  std::string sw_version;
  std::string product_id;
  std::string production_stamp;
  std::string item_no;
  std::string product_name;
  std::string model_no;

  bool operator==(const ProductData&) const = default;
};

// Subscribes a handset for good and returns its PPID, or kNoPpid when it is refused. One that the database
// does not list is added, without a user, if `any_handset`. `access_code` must be the handset's own if it has
// one, else its user's, else the system's; where none is set any will do.
Ppid db_subscribe_handset(const Ipei& ipei, std::string_view access_code, bool any_handset);
bool db_is_subscribed(Ppid ppid);
void db_set_device_ProductData(Ppid ppid, const ProductData& product);

// These note the activity, and tell handset sharing and the SIP process.
void db_handset_located(Ppid ppid, RfpNo rfp);
void db_handset_detached(Ppid ppid);

// The latest only; it does not survive a restart.
struct DeviceActivity {
  PpActivity activity = PpActivity::kNone;
  std::chrono::milliseconds time{};  // since 1970
  RfpNo rfp = kUnknownRfp;
};
void db_set_device_activity(Ppid ppid, PpActivity activity, RfpNo rfp = kUnknownRfp);  // unknown: as before
DeviceActivity db_get_device_activity(Ppid ppid);
const char* db_activity_text(PpActivity activity);

// Handset sharing: a shared handset logs on to a shared line, and then rings and calls as that line.

enum class Sharing : uint8_t {
  kNone = 0,
  kHandset = 1,  // a user of line type 'H', logged on or not
  kLine = 2,     // any other user whose sharing flag is set
};

// The local numbers of the handsets on a line, earliest first; the slots behind them are empty.
using SharedNumbers = std::array<std::string, 3>;

// Those without "raw" answer as if nothing were shared while the handset is in a firmware download.
Sharing db_get_Sharing(UserId user);
Sharing db_get_Sharing_PPID(Ppid ppid);
Sharing db_get_SharingRaw(UserId user);
Sharing db_get_SharingRaw_PPID(Ppid ppid);
Ppid db_get_line_PPID(Ppid ppid);  // the line's while the handset is logged on, else `ppid` itself
Ppid db_get_line_PPID_raw(Ppid ppid);

bool db_is_signed_in_shared_handset_PPID(Ppid ppid);
bool db_get_SharingFlag_PPID(Ppid ppid);
bool db_same_SharingGroup_PPID(UserId user, Ppid ppid);
SharedNumbers db_get_SharedNumbers_PPID(Ppid line);
int db_number_hs_list_line_PPID(Ppid line);

// How many handsets are on the line that this one is linked to; 255 when the link leads to no user.
int db_count_line_SharedNumbers_PPID(Ppid ppid);

// Each returns whether it was done.
bool db_shared_line_add_handset(Ppid ppid, std::string_view line_number);
bool db_remove_from_shared_line_PPID(Ppid ppid);
bool db_release_first_shared_handset(UserId line);  // unless it is in a call

// Logs off the handsets that came to the line before this one. Returns 0 when all are off, the PPID of the
// one whose call stopped it, or kNoPpid when this handset is on no line.
Ppid db_release_earlier_shared_handsets_PPID(Ppid ppid);

// For the engineering console: each sets one side of a link. A `line` of 0 clears it.
bool db_set_LinkedUser(UserId user, UserId line);
bool db_add_SharedNumber(UserId line, std::string_view number);
