// Reading, paging through, adding, changing and deleting users of the subscriber database.
#include <array>
#include <map>

#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "lib/wire/reader.h"
#include "lib/wire/writer.h"
#include "webmgr/command_kit.h"
#include "webmgr/commands.h"
#include "webmgr/emd_payload.h"

namespace webmgr {
namespace {

constexpr uint8_t kUserRead_req = 0x2E, kUserRead_cfm = 0x2F;
constexpr uint8_t kUserAdd_req = 0x2C, kUserAdd_cfm = 0x2D;
constexpr uint8_t kUserWrite_req = 0x30, kUserWrite_cfm = 0x31;
constexpr uint8_t kUserDelete_req = 0x32, kUserDelete_cfm = 0x33;
constexpr uint8_t kUserReadMore_req = 0x3E, kUserReadMore_cfm = 0x3F;
constexpr uint8_t kFreeAbPos_req = 0x52, kFreeAbPos_cfm = 0x53;
constexpr uint8_t kGainRead_req = 0x28, kGainSet_req = 0x29, kGain_cfm = 0x2A;

constexpr uint32_t kReadKeyById = 1u << 23;
constexpr uint32_t kReadKeyMode2 = 1u << 19;
constexpr uint32_t kReadMask1 = 0xCA73F7FF;
constexpr uint32_t kReadMask2 = 0x000000FB;
constexpr uint32_t kMoreMasks = 1u << 31;
constexpr size_t kWriteArea = 1023;
constexpr char kPasswordMask[] = "********";
constexpr size_t kAuthPasswordField = 62;  // with its terminator

struct UserRecord {
  uint16_t id = 0;
  std::string bound_device, local_no, name, standby_text, presentation_text, ac, mh, pair, service_status;
  std::string auth_user, auth_password, sip_user, cfu, domain, pbx_connection, part_number, swpcs, l_activity;
  std::string sip_status, hwpcs, hs_grp, hs_dn, uuid, pro_name, model_no, special_be;
  char line_type = ' ', card_no = '-', shelf_no = '-';
  int hs = 0;
  int8_t tx_gain = 0, rx_gain = 0;
};

enum class Field { kText, kChar, kDigit };

struct FieldSpec {
  int word;  // 1: InfoSpec1, 2: InfoSpec2
  int bit;
  size_t buffer;
  Field kind;
  std::string UserRecord::*text;
  char UserRecord::*character;
};

// In ascending bit order, InfoSpec1 first: the order of the values in a message.
// clang-format off
const FieldSpec kFields[] = {
    {1, 0,  20,  Field::kText, &UserRecord::bound_device,      nullptr},
    {1, 1,  50,  Field::kText, &UserRecord::local_no,          nullptr},
    {1, 2,  50,  Field::kText, &UserRecord::name,              nullptr},
    {1, 3,  50,  Field::kText, &UserRecord::standby_text,      nullptr},
    {1, 4,  50,  Field::kText, &UserRecord::presentation_text, nullptr},
    {1, 5,  10,  Field::kText, &UserRecord::ac,                nullptr},
    {1, 6,  2,   Field::kChar, nullptr,                        &UserRecord::line_type},
    {1, 7,  9,   Field::kText, &UserRecord::mh,                nullptr},
    {1, 8,  3,   Field::kText, &UserRecord::pair,              nullptr},
    {1, 9,  2,   Field::kChar, nullptr,                        &UserRecord::card_no},
    {1, 10, 2,   Field::kChar, nullptr,                        &UserRecord::shelf_no},
    {1, 12, 15,  Field::kText, &UserRecord::service_status,    nullptr},
    {1, 13, 62,  Field::kText, &UserRecord::auth_user,         nullptr},
    {1, 14, 62,  Field::kText, &UserRecord::auth_password,     nullptr},
    {1, 15, 128, Field::kText, &UserRecord::sip_user,          nullptr},
    {1, 16, 64,  Field::kText, &UserRecord::cfu,               nullptr},
    {1, 17, 128, Field::kText, &UserRecord::domain,            nullptr},
    {1, 20, 15,  Field::kText, &UserRecord::pbx_connection,    nullptr},
    {1, 21, 10,  Field::kText, &UserRecord::part_number,       nullptr},
    {1, 22, 10,  Field::kText, &UserRecord::swpcs,             nullptr},
    {1, 25, 20,  Field::kText, &UserRecord::l_activity,        nullptr},
    {1, 27, 5,   Field::kText, &UserRecord::sip_status,        nullptr},
    {1, 30, 20,  Field::kText, &UserRecord::hwpcs,             nullptr},
    {2, 0,  2,   Field::kDigit, nullptr,                       nullptr},
    {2, 1,  10,  Field::kText, &UserRecord::hs_grp,            nullptr},
    {2, 3,  50,  Field::kText, &UserRecord::hs_dn,             nullptr},
    {2, 4,  64,  Field::kText, &UserRecord::uuid,              nullptr},
    {2, 5,  64,  Field::kText, &UserRecord::pro_name,          nullptr},
    {2, 6,  20,  Field::kText, &UserRecord::model_no,          nullptr},
    {2, 7,  9,   Field::kText, &UserRecord::special_be,        nullptr},
};
// clang-format on

// What a user command keeps between its messages.
struct UserCommandState {
  UserRecord user;
  int step = 0;  // 0: waiting for user data, 1: waiting for gains
  uint32_t next = 0;
  uint32_t end = 0;
  uint32_t limit = 0;
  int read_mode = 0;
  bool first_object = true;
  bool full = false;  // the answer has no room for another object and its closing "]}"
};

UserCommandState& Command() {
  static UserCommandState state;
  return state;
}

// Reads the values of the set bits from `position` on.
void ParseFields(UserRecord& user, uint32_t spec1, uint32_t spec2, ByteView area, size_t position) {
  for (const FieldSpec& field : kFields) {
    const uint32_t spec = field.word == 1 ? spec1 : spec2;
    if (!(spec & (1u << field.bit))) continue;
    const std::string value = strEncode(Escape::kHexBytes, field.buffer, area, position);
    switch (field.kind) {
      case Field::kText: user.*field.text = value; break;
      case Field::kChar: user.*field.character = value.empty() ? '\0' : value[0]; break;
      case Field::kDigit: user.hs = value.empty() ? 0 : value[0] - '0'; break;
    }
  }
}

void Tidy(UserRecord& user, bool log_line_type) {
  if (user.card_no == '\0') user.card_no = '-';
  if (user.shelf_no == '\0') user.shelf_no = '-';
  if (user.line_type == '\0') {
    user.line_type = ' ';
    if (log_line_type) {
      LogMessage(kLogDebug, "%s - Invalid Line type for Local No %s", "telnetWaitForUserData",
                 user.local_no.c_str());
    }
  }
  if (user.line_type != 'A') user.pair = "0";
}

std::string UserObject(const UserRecord& u) {
  const char* password = u.auth_password.empty() ? "" : kPasswordMask;
  std::string object = Format(
      "{\"error\": \"none\", \"id\": \"%d\", \"bound_device\": \"%s\", \"local_no\": \"%s\",\"name\": \"%s\","
      "\"standby_text\": \"%s\",\"presentation_text\": \"%s\",\"ac\": \"%s\",\"line_type\": \"%c\","
      "\"card_no\": \"%c\",\"shelf_no\": \"%c\",\"part_number\": \"%s\",\"swpcs\": \"%s\",\"hwpcs\": \"%s\","
      "\"pair\": \"%s\",\"auth_user\":\"%s\",\"auth_password\":\"%s\",\"service_status\":\"%s\","
      "\"pbx_connection\":\"%s\", \"sip_status\":\"%s\", \"sip_user\":\"%s\", "
      "\"cfu\":\"%s\",\"domain\":\"%s\",",
      u.id, u.bound_device.c_str(), u.local_no.c_str(), u.name.c_str(), u.standby_text.c_str(),
      u.presentation_text.c_str(), u.ac.c_str(), u.line_type, u.card_no, u.shelf_no, u.part_number.c_str(),
      u.swpcs.c_str(), u.hwpcs.c_str(), u.pair.c_str(), u.auth_user.c_str(), password,
      u.service_status.c_str(), u.pbx_connection.c_str(), u.sip_status.c_str(), u.sip_user.c_str(),
      u.cfu.c_str(), u.domain.c_str());
  object += Format(
      " \"HS\":\"%d\", \"HS_grp\":\"%s\",\"tx_gain\":\"%d\",\"rx_gain\":\"%d\",\"mh\":\"%s\",\"UUID\":\"%s\","
      "\"HS_dn\":\"%s\", \"pro_name\":\"%s\", \"model_no\":\"%s\", \"special_be\":\"%s\", "
      "\"l_activity\":\"%s\"}",
      u.hs, u.hs_grp.c_str(), u.tx_gain, u.rx_gain, u.mh.c_str(), u.uuid.c_str(), u.hs_dn.c_str(),
      u.pro_name.c_str(), u.model_no.c_str(), u.special_be.c_str(), u.l_activity.c_str());
  return object;
}

std::string BadDataObject(uint16_t id) {
  return Format(
      "{\"error\": \"bad_data\", \"id\": \"%d\", \"bound_device\": \"Error.\", \"local_no\": \"-\",\"name\": "
      "\"-\","
      "\"standby_text\": \"-\",\"presentation_text\": \"-\",\"ac\": \"-\",\"line_type\": \"-\",\"card_no\": "
      "\"-\","
      "\"shelf_no\": \"-\",\"part_number\": \"-\",\"swpcs\": \"-\",\"pair\": \"-\"}",
      id);
}

ssize_t SendUserRead(uint8_t sub_event, uint32_t read_key, uint16_t id) {
  wire::Writer out;
  out.le32(read_key).le32(kReadMask1).le32(kReadMask2).le16(id);
  return SendEmd(kUserDataEvent, sub_event, out.view());
}

ssize_t SendGainRead(uint16_t id) {
  wire::Writer out;
  out.le16(id);
  return SendEmd(kGainSettingEvent, kGainRead_req, out.view());
}

ssize_t SendGainSet(uint16_t id, int8_t tx, int8_t rx) {
  wire::Writer out;
  out.le16(id).u8(static_cast<uint8_t>(tx)).u8(static_cast<uint8_t>(rx));
  return SendEmd(kGainSettingEvent, kGainSet_req, out.view());
}

// The 0x2F answer into the record; false for another message or a user that is not there.
bool ParseUserData(const EmdFrame& message, UserRecord& user) {
  if (!Is(message, kUserDataEvent, kUserRead_cfm)) return false;
  wire::Reader in{message.payload};
  user = UserRecord{};
  user.id = in.le16();
  const uint8_t status = in.u8();
  const uint32_t spec1 = in.le32();
  const uint32_t spec2 = (spec1 & kMoreMasks) ? in.le32() : 0;
  if (!in.ok() || status != 0) return false;
  ParseFields(user, spec1, spec2, message.payload, in.position());
  Tidy(user, true);
  return true;
}

// The gains of the user in hand; nothing for any other message.
bool TakeGains(const EmdFrame& message, UserRecord& user) {
  if (!Is(message, kGainSettingEvent, kGain_cfm)) return false;
  wire::Reader in{message.payload};
  const uint16_t id = in.le16();
  const auto tx = static_cast<int8_t>(in.u8());
  const auto rx = static_cast<int8_t>(in.u8());
  if (!in.ok() || id != user.id) return false;
  user.tx_gain = tx;
  user.rx_gain = rx;
  return true;
}

void AppendObject(const std::string& object) {
  UserCommandState& command = Command();
  if (command.full || State().cgi.output.size() + object.size() + 4 >= kAnswerLimit) {
    command.full = true;
    return;
  }
  if (!command.first_object) AppendOutput(",");
  command.first_object = false;
  AppendOutput(object);
}

void StartList() {
  UserCommandState& command = Command();
  command = UserCommandState{};
  State().cgi.output = "{\"error\": \"none\", \"users\":[";
  command.next = static_cast<uint32_t>(Number(1));
  command.end = command.next + static_cast<uint32_t>(Number(2));
}

// After each user of getnusers: the next id, or the end of the list.
int AdvanceList() {
  UserCommandState& command = Command();
  command.step = 0;
  ++command.next;
  if (command.next >= command.end || command.full) {
    AppendOutput("]}");
    return CGI_CFM_DONE;
  }
  return SendUserRead(kUserRead_req, kReadKeyById, static_cast<uint16_t>(command.next)) > 0
             ? CGI_CFM_MORE
             : CGI_CFM_SEND_ERROR;
}

// Parses one record of a read-more answer at `at`; returns where the next begins.
size_t ParserUserDataMore(ByteView payload, size_t at) {
  UserCommandState& command = Command();
  wire::Reader in{payload.subspan(std::min(at, payload.size()))};
  UserRecord user;
  user.id = in.le16();
  const uint8_t status = in.u8();
  user.tx_gain = static_cast<int8_t>(in.u8());
  user.rx_gain = static_cast<int8_t>(in.u8());
  const uint32_t spec1 = in.le32();
  const uint16_t length = in.le16();
  const ByteView data = in.bytes(length);
  if (!in.ok()) return payload.size();
  if (status != 0) {
    AppendObject(BadDataObject(user.id));
  } else {
    wire::Reader area{data};
    const uint32_t spec2 = (spec1 & kMoreMasks) ? area.le32() : 0;
    ParseFields(user, spec1, spec2, data, area.position());
    Tidy(user, command.read_mode != 2);
    AppendObject(UserObject(user));
  }
  if (command.full) return payload.size();
  command.next = user.id + 1u;
  return at + length + 11;
}

// The values of a write or an add.
enum Value : uint8_t {
  kBoundDevice,
  kLocalNo,
  kName,
  kStandbyText,
  kPresentationText,
  kAccessCode,
  kLineType,
  kServiceStatus,
  kSpecialBe,
  kSharing,
  kSharingGroup,
  kTxGain,
  kRxGain,
  kPair,
  kCard,
  kShelf,
  kMh,
  kAuthUser,
  kAuthPassword,
  kSipUser,
  kCallForward,
  kDomain,
  kUuid,
  kValueCount
};

struct Where {
  Value value;
  uint8_t parameter;  // 0: the value is left empty
};

// Where changeuser and adduser carry each value: the common ones, then those of the line type.
// clang-format off
const std::vector<Where> kChangeCommon = {
    {kBoundDevice, 1}, {kLocalNo, 3}, {kName, 4}, {kStandbyText, 5}, {kPresentationText, 6}, {kAccessCode, 7},
    {kLineType, 8}, {kServiceStatus, 9}, {kSpecialBe, 10}, {kSharing, 11}, {kSharingGroup, 12}, {kTxGain, 13},
    {kRxGain, 14}};
const std::map<char, std::vector<Where>> kChangeByLineType = {
    {'A', {{kPair, 15}, {kCard, 16}, {kShelf, 17}, {kMh, 18}}},
    {'S', {{kAuthUser, 15}, {kAuthPassword, 16}, {kSipUser, 17}, {kCallForward, 18}, {kDomain, 19}, {kMh, 20},
           {kUuid, 21}}},
    {'D', {{kMh, 15}, {kSharingGroup, 0}}},
};
const std::vector<Where> kAddCommon = {
    {kBoundDevice, 1}, {kLocalNo, 2}, {kName, 3}, {kStandbyText, 4}, {kPresentationText, 5}, {kAccessCode, 6},
    {kLineType, 7}, {kServiceStatus, 8}, {kSpecialBe, 9}};
const std::map<char, std::vector<Where>> kAddByLineType = {
    {'A', {{kPair, 10}, {kCard, 11}, {kShelf, 12}, {kSharing, 13}, {kSharingGroup, 14}, {kTxGain, 15},
           {kRxGain, 16}, {kMh, 17}}},
    {'S', {{kAuthUser, 10}, {kAuthPassword, 11}, {kCallForward, 12}, {kSipUser, 13}, {kDomain, 14},
           {kSharing, 15}, {kSharingGroup, 16}, {kTxGain, 17}, {kRxGain, 18}, {kMh, 19}, {kUuid, 20}}},
    {'D', {{kTxGain, 10}, {kRxGain, 11}, {kMh, 12}}},
    {'H', {{kSharing, 10}, {kSharingGroup, 11}, {kTxGain, 12}, {kRxGain, 13}}},
};
// clang-format on

struct UserWrite {
  std::array<std::string, kValueCount> values;

  const std::string& operator[](Value value) const { return values[value]; }
  // A value of one character, or none.
  std::string Character(Value value) const { return values[value].substr(0, 1); }
  int8_t Gain(Value value) const { return static_cast<int8_t>(LeadingNumber(values[value])); }
  char line_type() const { return values[kLineType].empty() ? '\0' : values[kLineType][0]; }
};

UserWrite ReadParameters(const std::vector<Where>& common,
                         const std::map<char, std::vector<Where>>& by_type) {
  UserWrite write;
  const auto take = [&](const std::vector<Where>& places) {
    for (const Where& where : places)
      write.values[where.value] = where.parameter ? Param(where.parameter) : "";
  };
  take(common);
  if (const auto extra = by_type.find(write.line_type()); extra != by_type.end()) take(extra->second);
  return write;
}

struct Masks {
  uint32_t spec1 = kMoreMasks;
  uint32_t spec2 = 0;
};

void Put(std::vector<uint8_t>& area, Masks& masks, int word, int bit, std::string_view value, size_t buffer) {
  PutNullTerminatedStr(area, kWriteArea, value, buffer);
  (word == 1 ? masks.spec1 : masks.spec2) |= 1u << bit;
}

// The values in the order of their bits; the masks collect the bits written.
std::vector<uint8_t> EncodeUserWrite(const UserWrite& w, Masks& masks) {
  std::vector<uint8_t> area;
  const std::string sharing(1, static_cast<char>('0' + std::clamp(LeadingNumber(w[kSharing]), 0LL, 9LL)));
  Put(area, masks, 1, 0, w[kBoundDevice], 20);
  Put(area, masks, 1, 1, w[kLocalNo], 50);
  Put(area, masks, 1, 2, w[kName], 50);
  Put(area, masks, 1, 3, w[kStandbyText], 50);
  Put(area, masks, 1, 4, w[kPresentationText], 50);
  Put(area, masks, 1, 5, w[kAccessCode], 10);
  Put(area, masks, 1, 6, w.Character(kLineType), 2);
  Put(area, masks, 1, 7, w[kMh], 9);
  switch (w.line_type()) {
    case 'D':
      Put(area, masks, 1, 12, w[kServiceStatus], 15);
      Put(area, masks, 1, 16, w[kCallForward], 64);
      Put(area, masks, 2, 0, sharing, 2);
      break;
    case 'A':
      Put(area, masks, 1, 8, w[kPair], 3);
      Put(area, masks, 1, 9, w.Character(kCard), 2);
      Put(area, masks, 1, 10, w.Character(kShelf), 2);
      [[fallthrough]];
    case 'H':
      Put(area, masks, 1, 12, w[kServiceStatus], 15);
      Put(area, masks, 1, 16, w[kCallForward], 64);
      Put(area, masks, 2, 0, sharing, 2);
      Put(area, masks, 2, 1, w[kSharingGroup], 10);
      break;
    case 'S':
      Put(area, masks, 1, 12, w[kServiceStatus], 15);
      Put(area, masks, 1, 13, w[kAuthUser], 62);
      // The mask that getuser shows in place of a stored password leaves that password as it is.
      if (w[kAuthPassword] != kPasswordMask) Put(area, masks, 1, 14, w[kAuthPassword], kAuthPasswordField);
      Put(area, masks, 1, 15, w[kSipUser], 128);
      Put(area, masks, 1, 16, w[kCallForward], 64);
      Put(area, masks, 1, 17, w[kDomain], 128);
      Put(area, masks, 2, 0, sharing, 2);
      Put(area, masks, 2, 1, w[kSharingGroup], 10);
      Put(area, masks, 2, 4, w[kUuid], 64);
      break;
    default: break;
  }
  Put(area, masks, 2, 7, w[kSpecialBe], 9);
  return area;
}

// The gains follow a write or an add once the database has taken it.
UserWrite& PendingWrite() {
  static UserWrite write;
  return write;
}

int SendUserWrite(uint8_t sub_event, bool with_id, uint16_t id) {
  PendingWrite() =
      with_id ? ReadParameters(kChangeCommon, kChangeByLineType) : ReadParameters(kAddCommon, kAddByLineType);
  // A SIP password longer than its field is refused: cut, it would no longer be the one the registrar knows.
  const UserWrite& write = PendingWrite();
  if (write.line_type() == 'S' && write[kAuthPassword].size() >= kAuthPasswordField)
    return CGI_REQ_BAD_ARGUMENT;
  Masks masks;
  const std::vector<uint8_t> values = EncodeUserWrite(PendingWrite(), masks);
  LogMessage(kLogDebug, "%s - InfoSpec1: 0x%08x InfoSpec2: 0x%08x", "telnetChangeUser", masks.spec1,
             masks.spec2);
  wire::Writer out;
  if (with_id) out.le16(id);
  out.le32(masks.spec1).le32(masks.spec2).bytes(values);
  return SendEmd(kUserDataEvent, sub_event, out.view()) > 0 ? CGI_REQ_SENT : CGI_REQ_SEND_ERROR;
}

// Both steps of changeuser and adduser.
int WriteCfm(const EmdFrame& message, uint8_t answer, bool add) {
  UserCommandState& command = Command();
  if (command.step == 1) {
    if (!TakeGains(message, command.user)) return CGI_CFM_NOT_MINE;
    State().cgi.output = "{\"error\": \"none\"}";
    return CGI_CFM_DONE;
  }
  if (!Is(message, kUserDataEvent, answer)) return CGI_CFM_NOT_MINE;
  wire::Reader in{message.payload};
  const uint16_t id = in.le16();
  const uint8_t status = in.u8();
  if (!in.ok()) return CGI_CFM_NOT_MINE;
  if (add) command.user.id = id;
  if (status != 0) {
    State().cgi.output = Format("{\"error\": \"%s\"}", UserDbStatusText(status));
    return CGI_CFM_DONE;
  }
  if (SendGainSet(command.user.id, PendingWrite().Gain(kTxGain), PendingWrite().Gain(kRxGain)) <= 0) {
    if (add) return CGI_CFM_NOT_MINE;  // waits on until its time-out
    State().cgi.output = "{\"error\": \"error_requesting_set_user_gain\"}";
    return CGI_CFM_DONE;
  }
  command.step = 1;
  return CGI_CFM_MORE;
}

}  // namespace

// The database answers status 6 when a change cannot be written to the flash: the operator is told that the
// flash is full, not that memory ran out.
const char* UserDbStatusText(uint8_t status) {
  static constexpr const char* kTexts[] = {
      "No Error.",
      "Invalid entry.",
      "Invalid LID.",
      "Invalid IPEI.",
      "Invalid number.",
      "Parameter missing.",
      "The flash is full: the change was not stored.",
      "Invalid input.",
      "Parameter not implemented.",
      "The IPEI is already used in database.",
      "The user ID (Local number/DN or SIP Username) is conflicting with another user.",
      "Conflict More Users.",
      "The user database is full.",
      "User name already used.",
      "User busy.",
      "Device busy.",
      "Invalid access code.",
      "Timeout.",
      "Network error.",
  };
  return status < std::size(kTexts) ? kTexts[status] : "Unknown Error.";
}

int GetUserReq() {
  UserCommandState& command = Command();
  command = UserCommandState{};
  command.user.id = static_cast<uint16_t>(Number(1));
  return SendUserRead(kUserRead_req, kReadKeyById, command.user.id) > 0 ? CGI_REQ_SENT : CGI_REQ_SEND_ERROR;
}

int GetUserCfm(const EmdFrame& message) {
  UserCommandState& command = Command();
  if (command.step == 1) {
    if (!TakeGains(message, command.user)) return CGI_CFM_NOT_MINE;
    State().cgi.output = UserObject(command.user);
    return CGI_CFM_DONE;
  }
  if (!Is(message, kUserDataEvent, kUserRead_cfm)) return CGI_CFM_NOT_MINE;  // not ours: keep waiting
  const uint16_t id = command.user.id;
  if (!ParseUserData(message, command.user)) {
    State().cgi.output = BadDataObject(id);
    return CGI_CFM_DONE;
  }
  command.step = 1;
  return SendGainRead(command.user.id) > 0 ? CGI_CFM_MORE : CGI_CFM_SEND_ERROR;
}

int GetNUsersReq() {
  StartList();
  return SendUserRead(kUserRead_req, kReadKeyById, static_cast<uint16_t>(Command().next)) > 0
             ? CGI_REQ_SENT
             : CGI_REQ_SEND_ERROR;
}

int GetNUsersCfm(const EmdFrame& message) {
  UserCommandState& command = Command();
  if (command.step == 1) {
    if (!TakeGains(message, command.user)) return CGI_CFM_NOT_MINE;
    AppendObject(UserObject(command.user));
    return AdvanceList();
  }
  if (!Is(message, kUserDataEvent, kUserRead_cfm)) return CGI_CFM_NOT_MINE;
  if (!ParseUserData(message, command.user)) {
    AppendObject(BadDataObject(static_cast<uint16_t>(command.next)));
    return AdvanceList();
  }
  command.step = 1;
  return SendGainRead(command.user.id) > 0 ? CGI_CFM_MORE : CGI_CFM_SEND_ERROR;
}

int GetNUsersMoreReq() {
  StartList();
  UserCommandState& command = Command();
  command.limit = static_cast<uint32_t>(Number(3));
  command.read_mode = Number(4);
  const uint32_t key = command.read_mode == 2 ? kReadKeyById | kReadKeyMode2 : kReadKeyById;
  return SendUserRead(kUserReadMore_req, key, static_cast<uint16_t>(command.next)) > 0 ? CGI_REQ_SENT
                                                                                       : CGI_REQ_SEND_ERROR;
}

int GetNUsersMoreCfm(const EmdFrame& message) {
  UserCommandState& command = Command();
  if (!Is(message, kUserDataEvent, kUserReadMore_cfm)) return CGI_CFM_NOT_MINE;
  const uint8_t count = message.payload.empty() ? 0 : message.payload[0];
  size_t at = 1;
  for (uint8_t i = 0; i < count && at < message.payload.size() && !command.full; ++i) {
    at = ParserUserDataMore(message.payload, at);
  }
  if (count > 0 && !command.full && command.next <= command.limit && command.next < command.end) {
    const uint32_t key = command.read_mode == 2 ? kReadKeyById | kReadKeyMode2 : kReadKeyById;
    if (SendUserRead(kUserReadMore_req, key, static_cast<uint16_t>(command.next)) > 0) return CGI_CFM_MORE;
    return CGI_CFM_SEND_ERROR;
  }
  AppendOutput("]}");
  return CGI_CFM_DONE;
}

int ChangeUserReq() {
  UserCommandState& command = Command();
  command = UserCommandState{};
  command.user.id = static_cast<uint16_t>(Number(2));
  return SendUserWrite(kUserWrite_req, true, command.user.id);
}

int ChangeUserCfm(const EmdFrame& message) { return WriteCfm(message, kUserWrite_cfm, false); }

int AddUserReq() {
  Command() = UserCommandState{};
  return SendUserWrite(kUserAdd_req, false, 0);
}

int AddUserCfm(const EmdFrame& message) { return WriteCfm(message, kUserAdd_cfm, true); }

int DelUserReq() {
  Command() = UserCommandState{};
  wire::Writer out;
  out.le32(kReadKeyById).le16(static_cast<uint16_t>(Number(1)));
  return SendEmd(kUserDataEvent, kUserDelete_req, out.view()) > 0 ? CGI_REQ_SENT : CGI_REQ_SEND_ERROR;
}

int DelUserCfm(const EmdFrame& message) {
  if (!Is(message, kUserDataEvent, kUserDelete_cfm) || message.payload.size() < 5) return CGI_CFM_NOT_MINE;
  const uint8_t status = message.payload[4];
  State().cgi.output =
      status == 0 ? "{\"error\": \"none\"}" : Format("{\"error\": \"%s\"}", UserDbStatusText(status));
  return CGI_CFM_DONE;
}

int GetUnusedAbPosReq() {
  wire::Writer out;
  out.u8(static_cast<uint8_t>(Number(1)))
      .u8(static_cast<uint8_t>(Number(2)))
      .u8(static_cast<uint8_t>(Number(3)));
  return SendEmd(kUserDataEvent, kFreeAbPos_req, out.view()) > 0 ? CGI_REQ_SENT : CGI_REQ_SEND_ERROR;
}

int GetUnusedAbPosCfm(const EmdFrame& message) {
  if (!Is(message, kUserDataEvent, kFreeAbPos_cfm)) return CGI_CFM_NOT_MINE;  // unrelated: keep waiting
  wire::Reader in{message.payload};
  const uint8_t shelf = in.u8(), card = in.u8(), line = in.u8();
  if (!in.ok()) {
    State().cgi.output = "{\"error\": \"error receiving free ab conf\"}";
    return CGI_CFM_DONE;
  }
  const bool none = (shelf == 0 && card == 0 && line == 0) || (shelf == 255 && card == 255 && line == 255);
  State().cgi.output =
      Format("{\"error\": \"none\", \"Error\":\"%d\", \"shelf\":\"%d\", \"card\":\"%d\",\"line\":\"%d\"}",
             none ? 1 : 0, shelf, card, line);
  return CGI_CFM_DONE;
}

}  // namespace webmgr
