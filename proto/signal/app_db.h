// The primitives of the subscriber database (APP_DB_PRIMITIVE) and of the handset sign-in process.
#pragma once

#include "proto/emd/user_data.h"
#include "proto/signal/ids.h"
#include "proto/subscriber.h"

// clang-format off
inline constexpr SubEvent ANALOG_LINE_TABLE_ind   = 10;
inline constexpr SubEvent USER_DATA_WRITE_req     = 20;
inline constexpr SubEvent USER_DATA_WRITE_cfm     = 21;
inline constexpr SubEvent HANDSET_IDENTITY_ind    = 31;
inline constexpr SubEvent DEVICE_READ_req         = 40;
inline constexpr SubEvent DEVICE_READ_cfm         = 41;
inline constexpr SubEvent DEVICE_CHANGE_req       = 42;
inline constexpr SubEvent DEVICE_CHANGE_cfm       = 43;
inline constexpr SubEvent ENDPOINT_CREATE_req     = 64;  // to the database, it is a HandsetEventInd
inline constexpr SubEvent ENDPOINT_CREATE_cfm     = 65;
inline constexpr SubEvent ENDPOINT_DELETE_req     = 66;
inline constexpr SubEvent ENDPOINT_DELETE_cfm     = 67;
inline constexpr SubEvent ENDPOINT_MARK_ALL_req   = 68;  // a bare header: the user list is about to be sent anew
inline constexpr SubEvent ENDPOINT_SWEEP_req      = 69;  // a bare header: the users that were not in it are gone
inline constexpr SubEvent ENDPOINT_REGISTER_FAILED_ind = 70;
inline constexpr SubEvent DATA_CACHE_WRITE_req    = 114;
inline constexpr SubEvent DATA_CACHE_DELETE_req   = 115;

// The field mask of a write, and the change flags of an EndpointCreateReq.
inline constexpr uint32_t kUserStandbyText      = 1U << 0;
inline constexpr uint32_t kUserSipUserName      = 1U << 3;
inline constexpr uint32_t kUserSipDomain        = 1U << 4;
inline constexpr uint32_t kUserAuthUser         = 1U << 5;
inline constexpr uint32_t kUserAuthPassword     = 1U << 6;
inline constexpr uint32_t kUserDisplayName      = 1U << 7;
inline constexpr uint32_t kUserBarring          = 1U << 10;
inline constexpr uint32_t kUserCfuNumber        = 1U << 11;
inline constexpr uint32_t kUserUuid             = 1U << 12;
inline constexpr uint32_t kUserAccessCode       = 1U << 13;
inline constexpr uint32_t kUserHandset          = 1U << 14;
inline constexpr uint32_t kUserLid              = 1U << 23;
inline constexpr uint32_t kUserSharingFlag      = 1U << 24;
inline constexpr uint32_t kUserSharingGroup     = 1U << 25;
inline constexpr uint32_t kUserGain             = 1U << 26;
inline constexpr uint32_t kUserLocalNo          = 1U << 27;
inline constexpr uint32_t kUserName             = 1U << 28;
inline constexpr uint32_t kUserPresentationText = 1U << 29;
inline constexpr uint32_t kUserLineType         = 1U << 30;
inline constexpr uint32_t kUserAnalogPort       = 1U << 31;
inline constexpr uint32_t kAllUserFields        = 0xFFFFFFFF;
// clang-format on

// From the system control manager: how many lines (16, 8 or 0) the card in each slot has.
struct AnalogLineTableInd {
  static constexpr Event kEvent = APP_DB_PRIMITIVE;
  static constexpr SubEvent kSubEvent = ANALOG_LINE_TABLE_ind;

  SignalHeader header;
  uint8_t lines[kMaxShelves][kSlotsPerShelf];  // by shelf - 1 and slot - 1
};
static_assert(sizeof(AnalogLineTableInd) == 100);

// Creates a user or changes the fields named in the mask.
struct UserDataWriteReq {
  static constexpr Event kEvent = APP_DB_PRIMITIVE;
  static constexpr SubEvent kSubEvent = USER_DATA_WRITE_req;

  SignalHeader header;
  be32 context;  // comes back in the answer
  ProcessId answer_to;
  Spare<3> spare1;
  be32 record_count;  // 1
  be32 field_mask;
  Spare<1> spare2;
  uint8_t is_utf8;  // 0: the texts are in the handsets' 8-bit character set
  Spare<2> spare3;

  signed_be32 user_id;  // kNoUser creates one
  Ipei ipei;            // all zero: no handset
  FixedText<25> local_no;
  FixedText<25> name;
  FixedText<25> standby_text;
  FixedText<25> presentation_text;
  Spare<4> spare4;
  char line_type;
  Spare<2> spare5;
  be32 analog_port;
  FixedText<25> cfu_number;
  FixedText<64> sip_user_name;
  FixedText<64> sip_domain;
  FixedText<32> auth_user;
  FixedText<32> auth_password;  // a hash fills it to the last byte: use Fill()
  FixedText<32> display_name;
  Spare<375> spare6;
};
static_assert(sizeof(UserDataWriteReq) == 800);
static_assert(offsetof(UserDataWriteReq, line_type) == 169 &&
              offsetof(UserDataWriteReq, display_name) == 393);

struct UserDataWriteCfm {
  static constexpr Event kEvent = APP_DB_PRIMITIVE;
  static constexpr SubEvent kSubEvent = USER_DATA_WRITE_cfm;

  SignalHeader header;
  be32 context;  // the SIP process passes its user id here
  DbStatus status;
  Spare<3> spare;
  signed_be32 user_id;
};
static_assert(sizeof(UserDataWriteCfm) == 48);

// What a handset tells of itself in a status report.
struct HandsetIdentityInd {
  static constexpr Event kEvent = APP_DB_PRIMITIVE;
  static constexpr SubEvent kSubEvent = HANDSET_IDENTITY_ind;

  SignalHeader header;
  be16 ppid;
  SwPartNo sw_part_no;
  FixedText<3> sw_pcs;  // full: use Fill()
  FixedText<12> hw_pcs;
  FixedText<20> sw_version;
  Spare<102> spare;
};
static_assert(sizeof(HandsetIdentityInd) == 179);

// The `reason` of an EndpointCreateReq and the `code` of a HandsetEventInd.
enum EndpointReason : uint32_t {
  kEndpointInitial = 0,
  kEndpointHandsetAttached = 1,  // its first location registration since it was away
  kEndpointHandsetLocated = 2,
  kEndpointUserChanged = 3,
  kEndpointResync = 4,
  kEndpointSignIn = 5,
  kEndpointHandsetDetached = 8,
};

struct HandsetEventInd {
  static constexpr Event kEvent = APP_DB_PRIMITIVE;
  static constexpr SubEvent kSubEvent = ENDPOINT_CREATE_req;

  SignalHeader header;
  Spare<8> spare1;
  be32 ppid_word;  // the PPID again
  be16 ppid;
  Spare<2> spare2;
  be32 code;
  Spare<8> spare3;
};
static_assert(sizeof(HandsetEventInd) == 64);

// To the SIP process: make this user's endpoint, or bring it up to date.
struct EndpointCreateReq {
  static constexpr Event kEvent = APP_DB_PRIMITIVE;
  static constexpr SubEvent kSubEvent = ENDPOINT_CREATE_req;

  SignalHeader header;
  be32 handle;
  ProcessId answer_to;
  Spare<3> spare1;
  signed_be32 user_id;
  be16 ppid;
  Spare<2> spare2;
  be32 reason;
  be32 change_flags;
  uint8_t disabled;  // the barring state is not "allow"
  Spare<3> spare3;
};
static_assert(sizeof(EndpointCreateReq) == 64);

// Only the answer to a sign-in is ever other than kSignInRegistered.
enum SignInResult : uint32_t {
  kSignInRegistered = 0,
  kSignInRefused = 1,
  kSignInNoAnswer = 2,
  kSignInTransportError = 3,
  kSignInFailed = 4,
};

struct EndpointCreateCfm {
  static constexpr Event kEvent = APP_DB_PRIMITIVE;
  static constexpr SubEvent kSubEvent = ENDPOINT_CREATE_cfm;

  SignalHeader header;
  be32 handle;
  Spare<4> spare1;
  signed_be32 user_id;
  Spare<4> spare2;
  be32 reason;
  be32 result;
};
static_assert(sizeof(EndpointCreateCfm) == 60);

// The last two also delete the user's certificate.
enum EndpointDeleteCause : uint32_t {
  kCauseLineTypeChanged = 1,
  kCauseUserDeleted = 9,
  kCauseSignedOut = 11
};

// The user's id is not given out again before the answer has come.
struct EndpointDeleteReq {
  static constexpr Event kEvent = APP_DB_PRIMITIVE;
  static constexpr SubEvent kSubEvent = ENDPOINT_DELETE_req;

  SignalHeader header;
  signed_be32 user_id;
  Spare<4> spare;
  be32 cause;
};
static_assert(sizeof(EndpointDeleteReq) == 48);

template <SubEvent kPrimitive>
struct EndpointNotice {
  static constexpr Event kEvent = APP_DB_PRIMITIVE;
  static constexpr SubEvent kSubEvent = kPrimitive;

  SignalHeader header;
  signed_be32 user_id;
};
using EndpointDeleteCfm = EndpointNotice<ENDPOINT_DELETE_cfm>;
using EndpointRegisterFailedInd = EndpointNotice<ENDPOINT_REGISTER_FAILED_ind>;
static_assert(sizeof(EndpointDeleteCfm) == 40);

// The data follow.
struct DataCacheWriteReq {
  static constexpr Event kEvent = APP_DB_PRIMITIVE;
  static constexpr SubEvent kSubEvent = DATA_CACHE_WRITE_req;

  SignalHeader header;
  Spare<8> spare;
  signed_be32 user_id;
  FixedText<8> name;
  be32 time;  // seconds since 1970
  be32 length;
};
static_assert(sizeof(DataCacheWriteReq) == 64);

struct DataCacheDeleteReq {
  static constexpr Event kEvent = APP_DB_PRIMITIVE;
  static constexpr SubEvent kSubEvent = DATA_CACHE_DELETE_req;

  SignalHeader header;
  Spare<8> spare;
  signed_be32 user_id;
  FixedText<8> name;
};
static_assert(sizeof(DataCacheDeleteReq) == 56);

// For administration: the first handset whose PPID is `from` or higher. The answers of this request and the
// next go to the originating process.
struct DeviceReadReq {
  static constexpr Event kEvent = APP_DB_PRIMITIVE;
  static constexpr SubEvent kSubEvent = DEVICE_READ_req;

  SignalHeader header;
  be32 context;
  be16 from;
};
static_assert(sizeof(DeviceReadReq) == 42);

struct DeviceReadCfm {
  static constexpr Event kEvent = APP_DB_PRIMITIVE;
  static constexpr SubEvent kSubEvent = DEVICE_READ_cfm;

  SignalHeader header;
  be32 context;
  be16 device_count;
  be16 subscribed_count;
  be16 ppid;  // kNoPpid, and nothing behind it, when there is no further handset
  signed_be32 user_id;
  uint8_t subscribed;
  PpActivity last_activity;
  Octets<2> capabilities;
  FixedText<14> ipei;
  FixedText<9> access_code;
  FixedText<25> local_no;
  FixedText<9> sw_part_no;
  FixedText<8> sw_pcs;
  FixedText<13> hw_pcs;
  FixedText<21> sw_version;
  FixedText<21> product_id;
  FixedText<21> production_stamp;
  FixedText<13> item_no;
  FixedText<33> product_name;
  FixedText<12> model_no;
};
static_assert(sizeof(DeviceReadCfm) == 253);

struct DeviceChangeReq {
  static constexpr Event kEvent = APP_DB_PRIMITIVE;
  static constexpr SubEvent kSubEvent = DEVICE_CHANGE_req;

  enum Action : uint8_t { kWrite, kDelete, kUnsubscribe };

  SignalHeader header;
  be32 context;
  be32 ppid;  // kWrite adds a handset when it is 0 or above kMaxPpid
  Action action;

  // Only for kWrite.
  FixedText<14> ipei;
  FixedText<16> access_code;
  FixedText<64> user;  // the local number or SIP user name of the user to give it to; empty for none
};
static_assert(sizeof(DeviceChangeReq) == 139);

struct DeviceChangeCfm {
  static constexpr Event kEvent = APP_DB_PRIMITIVE;
  static constexpr SubEvent kSubEvent = DEVICE_CHANGE_cfm;

  SignalHeader header;
  be32 context;
  DbStatus status;
};
static_assert(sizeof(DeviceChangeCfm) == 41);

// Of USER_DEVICE_BINDING_PRIMITIVE, from the SIP process.
inline constexpr SubEvent PIN_SIGN_IN_ind = 1;

struct PinSignInInd {
  static constexpr Event kEvent = USER_DEVICE_BINDING_PRIMITIVE;
  static constexpr SubEvent kSubEvent = PIN_SIGN_IN_ind;

  SignalHeader header;
  uint8_t enabled;
  Spare<3> spare;
};
static_assert(sizeof(PinSignInInd) == 40);
