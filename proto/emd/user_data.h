// The EMD requests that the subscriber database answers: UserDataEvent and the user gains of
// GainSettingEvent.
//
// A user's "fields" are a le32 InfoSpec1, a le32 InfoSpec2 when bit 31 of the first is set, and one
// NUL-terminated 8-bit text for each other bit that is set, in ascending order. A "key" is a le32 ReadKey,
// and behind any InfoSpec the text or le16 that its bit asks for.
#pragma once

#include "lib/wire/reader.h"
#include "lib/wire/writer.h"
#include "proto/emd/emd.h"

// clang-format off
inline constexpr EmdSubEvent EMD_USER_ADD_req            = 0x2C;  // fields
inline constexpr EmdSubEvent EMD_USER_ADD_cfm            = 0x2D;  // EmdUserStatus
inline constexpr EmdSubEvent EMD_USER_READ_req           = 0x2E;  // ReadKey, InfoSpec, key
inline constexpr EmdSubEvent EMD_USER_READ_cfm           = 0x2F;  // EmdUserStatus, fields
inline constexpr EmdSubEvent EMD_USER_WRITE_req          = 0x30;  // le16 user id, fields
inline constexpr EmdSubEvent EMD_USER_WRITE_cfm          = 0x31;  // EmdUserStatus
inline constexpr EmdSubEvent EMD_USER_DELETE_req         = 0x32;  // ReadKey, key
inline constexpr EmdSubEvent EMD_USER_DELETE_cfm         = 0x33;  // ReadKey, DbStatus
inline constexpr EmdSubEvent EMD_USER_BACKUP_req         = 0x36;
inline constexpr EmdSubEvent EMD_USER_RESTORE_req        = 0x37;
inline constexpr EmdSubEvent EMD_USER_BLOCK_ind          = 0x38;  // u8 sum, data; the last: the sum of all sums
inline constexpr EmdSubEvent EMD_USER_BLOCK_res          = 0x39;  // DbStatus
inline constexpr EmdSubEvent EMD_USER_READ_MORE_req      = 0x3E;  // as EMD_USER_READ_req
inline constexpr EmdSubEvent EMD_USER_READ_MORE_cfm      = 0x3F;  // u8 count, each an EmdUserRecordHead and data
inline constexpr EmdSubEvent EMD_FREE_ANALOG_LINE_req    = 0x52;  // EmdAnalogLine to start from
inline constexpr EmdSubEvent EMD_FREE_ANALOG_LINE_cfm    = 0x53;  // EmdAnalogLine, all 255 when there is none

// Of GainSettingEvent.
inline constexpr EmdSubEvent EMD_USER_GAIN_READ_req      = 0x28;  // le16 user id
inline constexpr EmdSubEvent EMD_USER_GAIN_WRITE_req     = 0x29;  // EmdUserGain
inline constexpr EmdSubEvent EMD_USER_GAIN_cfm           = 0x2A;  // EmdUserGain

// The bits of ReadKey.
inline constexpr uint32_t kReadKeyIpei     = 1 << 0;   // text
inline constexpr uint32_t kReadKeyLocalNo  = 1 << 1;   // text
inline constexpr uint32_t kReadKeyListMode = 1 << 19;  // marks a listing; selects nothing
inline constexpr uint32_t kReadKeyUserId   = 1 << 23;  // le16
inline constexpr uint32_t kReadKeyPpid     = 1 << 24;  // le16
// clang-format on

inline constexpr size_t kMaxUserBlockData = 999;
inline constexpr size_t kMaxReadMorePayload = 984;
inline constexpr int kMaxUserGain = 12;  // dB, either way

enum class DbStatus : uint8_t {
  kOk = 0,
  kInvalidEntry = 1,
  kInvalidLid = 2,
  kInvalidIpei = 3,
  kInvalidNumber = 4,
  kParameterMissing = 5,
  kOutOfMemory = 6,  // the change could not be written to the flash
  kInvalidInput = 7,
  kNotImplemented = 8,
  kIpeiInUse = 9,
  kNumberInUse = 10,  // the local number or the SIP user name
  kConflict = 11,     // the analog line is another user's
  kFull = 12,
  kUserNameInUse = 13,
  kUserBusy = 14,
  kDeviceBusy = 15,
  kInvalidAccessCode = 16,
  kTimeout = 17,
  kNetworkError = 18,
};

// A field's bit in InfoSpec1, or 32 plus its bit in InfoSpec2. A write passes over those that can only be
// read.
enum class UserField : uint8_t {
  kIpei = 0,  // "EEEEE PPPPPPP"; empty without a handset
  kLocalNo = 1,
  kName = 2,
  kStandbyText = 3,
  kPresentationText = 4,
  kAccessCode = 5,
  kLineType = 6,
  kLid = 7,  // hexadecimal; bit 0 marks a master handset
  kAnalogPort = 8,
  kAnalogCard = 9,
  kAnalogShelf = 10,
  kServiceStatus = 12,  // one of kServiceStatusNames
  kAuthUser = 13,
  kAuthPassword = 14,
  kSipUserName = 15,
  kCfuNumber = 16,
  kSipDomain = 17,
  kSipDisplayName = 18,
  kPbxConnection = 20,
  kSwPartNo = 21,
  kSwPcs = 22,
  kUserId = 23,
  kPpid = 24,
  kLastActivity = 25,
  kLastActivityTime = 26,
  kSipStatus = 27,
  kProductId = 28,
  kProductionStamp = 29,
  kHwPcs = 30,
  kInfoSpec2Follows = 31,  // no field
  kSharingFlag = 32,
  kSharingGroup = 33,
  kSwVersion = 34,
  kSharedNumbers = 35,  // of a shared line; for a shared handset, the line that it is logged on to
  kUuid = 36,
  kProductName = 37,
  kModelNo = 38,
  kSpecialBehaviour = 39,  // hexadecimal; bits 0-1 absent in charger, bit 2 subscribed
};

// By the value of Barring.
inline constexpr std::string_view kServiceStatusNames[] = {"allow", "disable", "block_outgoing"};

// InfoSpec1 in the lower half, InfoSpec2 in the upper.
using InfoSpec = uint64_t;

constexpr InfoSpec BitOf(UserField field) { return InfoSpec{1} << static_cast<int>(field); }

inline InfoSpec ReadInfoSpec(wire::Reader& in) {
  const InfoSpec first = in.le32();
  return first & BitOf(UserField::kInfoSpec2Follows) ? first | InfoSpec{in.le32()} << 32 : first;
}

inline void WriteInfoSpec(wire::Writer& out, InfoSpec spec) {
  if (spec >= BitOf(UserField::kInfoSpec2Follows)) {
    out.le64(spec | BitOf(UserField::kInfoSpec2Follows));
  } else {
    out.le32(static_cast<uint32_t>(spec));
  }
}

struct EmdUserStatus {
  le16 user_id;
  DbStatus status;
};
static_assert(sizeof(EmdUserStatus) == 3);

// The data that follow are InfoSpec2, when announced, and the texts.
struct EmdUserRecordHead {
  le16 user_id;
  DbStatus status;
  int8_t tx_gain;
  int8_t rx_gain;
  le32 info_spec1;
  le16 data_length;
};
static_assert(sizeof(EmdUserRecordHead) == 11);

struct EmdUserGain {
  le16 user_id;
  int8_t tx_gain;
  int8_t rx_gain;
};
static_assert(sizeof(EmdUserGain) == 4);

struct EmdAnalogLine {
  uint8_t shelf;  // 1 to 8
  uint8_t card;   // 1 to 8
  uint8_t line;   // 0 to 15
};
static_assert(sizeof(EmdAnalogLine) == 3);
