// The handsets for a client, from the subscriber database: a handset and its user read by the fields that the
// client names by bits of its own, the list of handsets, a handset written, and actions on many handsets.
#include <algorithm>
#include <map>
#include <vector>

#include "host/services/emdd/emdd.h"
#include "lib/qsf/qsf.h"
#include "proto/emd/admin_options.h"
#include "proto/emd/user_data.h"
#include "proto/signal/app_db.h"
#include "proto/signal/identities.h"

namespace emdd {
namespace {

constexpr auto kAnswerTime = 10s;

struct FieldBit {
  uint8_t bit;
  UserField field;
};

// clang-format off
constexpr FieldBit kDeviceBits[] = {
    {16, UserField::kIpei},      {17, UserField::kAccessCode},       {18, UserField::kName},
    {19, UserField::kSwPartNo},  {20, UserField::kSwPcs},            {21, UserField::kHwPcs},
    {22, UserField::kSwVersion}, {23, UserField::kProductId},        {24, UserField::kProductionStamp},
    {26, UserField::kProductName}, {27, UserField::kModelNo},
};

constexpr FieldBit kUserBits[] = {
    {0, UserField::kStandbyText},   {3, UserField::kSipUserName},    {4, UserField::kSipDomain},
    {5, UserField::kAuthUser},      {6, UserField::kAuthPassword},   {7, UserField::kSipDisplayName},
    {10, UserField::kServiceStatus}, {11, UserField::kCfuNumber},    {12, UserField::kUuid},
    {13, UserField::kAccessCode},   {24, UserField::kSharingFlag},   {25, UserField::kSharingGroup},
    {27, UserField::kLocalNo},      {28, UserField::kName},          {29, UserField::kPresentationText},
    {30, UserField::kLineType},     {31, UserField::kLid},
};
// clang-format on

struct Read {
  EmdOrigin client;
  Ppid device;
  uint32_t device_mask;  // only bits that the database can fill
  uint32_t user_mask;
  Timer expiry;
};

struct Reads {
  std::map<uint16_t, Read> pending;  // by the tag in the origin of the database request
  uint16_t next_tag = 1;
} reads;

uint16_t NextTag() {
  if (reads.next_tag >= kFirstUserFileTag) reads.next_tag = 1;
  return reads.next_tag++;
}

uint32_t Known(uint32_t mask, std::span<const FieldBit> bits) {
  uint32_t known = 0;
  for (const FieldBit& each : bits) known |= mask & (uint32_t{1} << each.bit);
  return known;
}

InfoSpec SpecOf(uint32_t mask, std::span<const FieldBit> bits) {
  InfoSpec spec = 0;
  for (const FieldBit& each : bits) {
    if (mask & (uint32_t{1} << each.bit)) spec |= BitOf(each.field);
  }
  return spec;
}

void WriteFields(wire::Writer& out, uint32_t mask, std::span<const FieldBit> bits,
                 const std::map<UserField, std::string_view>& values) {
  for (const FieldBit& each : bits) {
    if (!(mask & (uint32_t{1} << each.bit))) continue;
    const auto found = values.find(each.field);
    out.text(found == values.end() ? "" : found->second);
  }
}

void Answer(const Read& read, DbStatus status, uint16_t user,
            const std::map<UserField, std::string_view>& values) {
  wire::Writer out;
  const bool ok = status == DbStatus::kOk;
  out.u8(static_cast<uint8_t>(status)).le16(read.device);
  out.le32(ok ? read.device_mask : 0).le16(user).le32(ok ? read.user_mask : 0);
  if (ok) {
    WriteFields(out, read.device_mask, kDeviceBits, values);
    WriteFields(out, read.user_mask, kUserBits, values);
  }
  Deliver({AdminOptionsEvent, DEVICE_READ_CFM, out.view(), read.client});
}

// --- Actions on users, one after the other: so far only their deletion.

constexpr uint8_t kDeleteUsers = 1;

struct UserAction {
  EmdOrigin client;
  uint8_t action;
  std::vector<uint16_t> users;  // still to act on, the next at the back
  uint16_t count = 0, ok = 0, invalid = 0;
  Timer expiry;
};

std::map<uint16_t, UserAction> user_actions;  // by the tag of the request under way

void AnswerUserAction(const UserAction& job, uint8_t status) {
  Deliver({AdminOptionsEvent, USER_ACTION_CFM,
           wire::Writer{}.u8(job.action).u8(status).le16(job.count).le16(job.ok).le16(job.invalid).view(),
           job.client});
}

void DeleteNextUser(UserAction job) {
  if (job.users.empty()) return AnswerUserAction(job, 0);
  const uint16_t user = job.users.back();
  job.users.pop_back();
  const uint16_t tag = NextTag();
  job.expiry = NewTimeout([tag] { user_actions.erase(tag); }, kAnswerTime);
  user_actions[tag] = std::move(job);
  const Bytes ask = wire::Writer{}.le32(kReadKeyUserId).le16(user).ToBytes();
  RouteRequest({UserDataEvent, EMD_USER_DELETE_req, ask, OwnRequestOrigin(tag)});
}

void OnUserDeleted(uint16_t tag, const EmdMessage& answer) {
  auto node = user_actions.extract(tag);
  if (!node) return;
  wire::Reader in{answer.payload};
  in.le32();
  const auto status = static_cast<DbStatus>(in.u8());
  UserAction& job = node.mapped();
  ++(in.ok() && status == DbStatus::kOk ? job.ok : job.invalid);
  DeleteNextUser(std::move(job));
}

}  // namespace

// {u8 action, 512-byte bitmap of user ids}
void ActOnUsers(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const uint8_t action = in.u8();
  const ByteView bitmap = in.bytes(kMaxPpid / 8);
  if (!in.ok()) return LogMalformedEmd(request);
  UserAction job{.client = request.origin, .action = action};
  for (int user = kMaxPpid - 1; user >= 1; --user) {
    if (bitmap[user / 32 * 4 + 3 - user % 32 / 8] & (1 << (user % 8))) job.users.push_back(user);
  }
  job.count = job.users.size();
  if (action != kDeleteUsers) {
    job.invalid = job.count;
    return AnswerUserAction(job, 1);
  }
  DeleteNextUser(std::move(job));
}

void ReadDevice(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const Ppid device = in.le16();
  const uint32_t device_mask = in.le32();
  const uint32_t user_mask = in.le32();
  if (!in.ok()) return LogMalformedEmd(request);
  const uint16_t tag = NextTag();
  Read& read = reads.pending[tag];
  read = {request.origin, device, Known(device_mask, kDeviceBits), Known(user_mask, kUserBits),
          NewTimeout([tag] { reads.pending.erase(tag); }, kAnswerTime)};

  wire::Writer ask;
  ask.le32(kReadKeyPpid);
  WriteInfoSpec(ask, SpecOf(read.device_mask, kDeviceBits) | SpecOf(read.user_mask, kUserBits));
  ask.le16(device);
  const Bytes payload = ask.ToBytes();
  RouteRequest({UserDataEvent, EMD_USER_READ_req, payload, OwnRequestOrigin(tag)});
}

void OnUserRead(uint16_t tag, const EmdMessage& answer) {
  if (tag >= kFirstUserFileTag && tag <= kLastUserFileTag) return OnUserFileAnswer(tag, answer);
  if (tag > kLastUserFileTag) return OnHandsetNumber(tag, answer);
  if (answer.sub_event == EMD_USER_DELETE_cfm) return OnUserDeleted(tag, answer);
  const auto found = reads.pending.find(tag);
  if (found == reads.pending.end() || answer.sub_event != EMD_USER_READ_cfm) return;
  wire::Reader in{answer.payload};
  const auto status = in.record<EmdUserStatus>();
  const InfoSpec spec = ReadInfoSpec(in);
  std::map<UserField, std::string_view> values;
  for (int bit = 0; bit < 64; ++bit) {
    if (bit == static_cast<int>(UserField::kInfoSpec2Follows) || !(spec & (InfoSpec{1} << bit))) continue;
    values[static_cast<UserField>(bit)] = in.text();
  }
  if (!in.ok()) {
    Answer(found->second, DbStatus::kInvalidInput, 0, {});
  } else {
    Answer(found->second, status.status, status.user_id, values);
  }
  reads.pending.erase(found);
}

// --- The list, the write and the actions, with the database's own primitives for administration

namespace {

constexpr size_t kListRecordsPerMessage = 4;
constexpr size_t kListPage = 20;  // handsets for each list request
constexpr size_t kListFieldsSize = 200;

enum DeviceAction : uint8_t { kDeleteDevices = 1, kUnsubscribeDevices = 2 };
constexpr uint8_t kActionDone = 0;
constexpr uint8_t kActionRefused = 1;

struct Job {
  enum Kind { kList, kWrite, kAction } kind;
  EmdOrigin client;
  uint32_t mask = 0;  // of a list
  Bytes records;      // of a list, not yet sent
  size_t record_count = 0;
  size_t walked = 0;
  uint16_t base = 0;
  bool first_sent = false;
  uint8_t action = 0;         // of the actions
  std::vector<Ppid> devices;  // still to act on
  uint16_t count = 0, ok = 0, invalid = 0;
  Timer expiry;
};

struct Jobs {
  std::map<uint32_t, Job> pending;
  uint32_t next_context = 1;
} jobs;

uint32_t Keep(Job job) {
  const uint32_t context = jobs.next_context++;
  job.expiry = NewTimeout([context] { jobs.pending.erase(context); }, kAnswerTime);
  jobs.pending.emplace(context, std::move(job));
  return context;
}

void AskForDevice(uint32_t context, Ppid from) {
  auto ask = NewSignal<DeviceReadReq>();
  ask->context = context;
  ask->from = from;
  SendSignal(std::move(ask), APP_DB_PROCESS_ID);
}

void AskForChange(uint32_t context, Ppid ppid, DeviceChangeReq::Action action) {
  auto ask = NewSignal<DeviceChangeReq>();
  ask->context = context;
  ask->ppid = ppid;
  ask->action = action;
  SendSignal(std::move(ask), APP_DB_PROCESS_ID);
}

// The strings of the list's fields, by the bits of the device mask.
void WriteListFields(wire::Writer& out, uint32_t mask, const DeviceReadCfm& cfm) {
  const std::pair<int, std::string_view> fields[] = {
      {16, cfm.ipei.view()},       {17, cfm.access_code.view()},  {18, cfm.local_no.view()},
      {19, cfm.sw_part_no.view()}, {20, cfm.sw_pcs.view()},       {21, cfm.hw_pcs.view()},
      {22, cfm.sw_version.view()}, {23, cfm.product_id.view()},   {24, cfm.production_stamp.view()},
      {25, cfm.item_no.view()},    {26, cfm.product_name.view()}, {27, cfm.model_no.view()},
  };
  wire::Writer strings;
  for (const auto& [bit, text] : fields) {
    if (mask & (uint32_t{1} << bit)) strings.text(text);
  }
  out.bytes(strings.view().first(std::min(strings.size(), kListFieldsSize)))
      .fill(kListFieldsSize - std::min(strings.size(), kListFieldsSize));
}

// Only the fields that the list has a string for are announced.
constexpr uint32_t kListableFields = 0x0FFF0000;

void SendListPart(Job& job, const DeviceReadCfm& cfm, bool last) {
  wire::Writer out;
  out.le32(job.mask).le16(cfm.device_count).le16(cfm.subscribed_count).le16(job.base);
  out.le16(job.record_count).u8(job.first_sent ? 0 : 1).u8(last ? 1 : 0).le16(job.walked).bytes(job.records);
  Deliver({AdminOptionsEvent, DEVICE_LIST_CFM, out.view(), job.client});
  job.first_sent = true;
  job.records.clear();
  job.record_count = 0;
}

bool OnListed(uint32_t context, Job& job, const DeviceReadCfm& cfm) {
  const bool end = cfm.ppid == kNoPpid;
  if (!end) {
    if (job.walked == 0) job.base = cfm.ppid;
    wire::Writer record;
    record.le16(cfm.ppid).u8(cfm.subscribed).u8(static_cast<uint8_t>(cfm.last_activity));
    WriteListFields(record, job.mask, cfm);
    job.records.insert(job.records.end(), record.view().begin(), record.view().end());
    ++job.record_count;
    ++job.walked;
  }
  const bool last = end || job.walked == kListPage;
  if (last || job.record_count == kListRecordsPerMessage) SendListPart(job, cfm, last);
  if (last) return true;
  AskForDevice(context, cfm.ppid + 1);
  return false;
}

void AnswerActions(const Job& job) {
  Deliver(
      {AdminOptionsEvent, DEVICE_ACTION_CFM,
       wire::Writer{}.u8(job.action).u8(kActionDone).le16(job.count).le16(job.ok).le16(job.invalid).view(),
       job.client});
}

bool OnChanged(uint32_t context, Job& job, DbStatus status) {
  if (job.kind == Job::kWrite) {
    Deliver({AdminOptionsEvent, DEVICE_WRITE_CFM, wire::Writer{}.u8(static_cast<uint8_t>(status)).view(),
             job.client});
    return true;
  }
  ++(status == DbStatus::kOk ? job.ok : job.invalid);
  if (job.devices.empty()) {
    AnswerActions(job);
    return true;
  }
  const Ppid next = job.devices.back();
  job.devices.pop_back();
  AskForChange(context, next,
               job.action == kDeleteDevices ? DeviceChangeReq::kDelete : DeviceChangeReq::kUnsubscribe);
  return false;
}

}  // namespace

void ListDevices(const EmdMessage& request) {
  wire::Reader in{request.payload};
  in.u8();  // which handsets: all are listed
  const Ppid first = in.le16();
  const uint32_t mask = in.le32();
  if (!in.ok()) return LogMalformedEmd(request);
  AskForDevice(Keep({.kind = Job::kList, .client = request.origin, .mask = mask & kListableFields}), first);
}

void WriteDevice(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const uint32_t device = in.le32();
  const std::string_view ipei = in.fixed_text(14);
  const std::string_view access_code = in.fixed_text(16);
  const std::string_view user = in.fixed_text(64);
  if (!in.ok()) return LogMalformedEmd(request);
  auto ask = NewSignal<DeviceChangeReq>();
  ask->context = Keep({.kind = Job::kWrite, .client = request.origin});
  ask->ppid = device;
  ask->action = DeviceChangeReq::kWrite;
  ask->ipei = ipei;
  ask->access_code = access_code;
  ask->user = user;
  SendSignal(std::move(ask), APP_DB_PROCESS_ID);
}

// {u8 action, 512-byte bitmap of the devices, most significant byte of each 32-bit word first}
void ActOnDevices(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const uint8_t action = in.u8();
  const ByteView bitmap = in.bytes(kMaxPpid / 8);
  if (!in.ok()) return LogMalformedEmd(request);
  Job job{.kind = Job::kAction, .client = request.origin, .action = action};
  for (Ppid ppid = 1; ppid < kMaxPpid; ++ppid) {
    const size_t byte = ppid / 32 * 4 + 3 - ppid % 32 / 8;
    if (bitmap[byte] & (1 << (ppid % 8))) job.devices.push_back(ppid);
  }
  job.count = job.devices.size();
  if (action != kDeleteDevices && action != kUnsubscribeDevices) {
    return Deliver(
        {AdminOptionsEvent, DEVICE_ACTION_CFM,
         wire::Writer{}.u8(action).u8(kActionRefused).le16(job.count).le16(0).le16(job.count).view(),
         request.origin});
  }
  if (job.devices.empty()) return AnswerActions(job);
  std::ranges::reverse(job.devices);  // taken from the back, lowest first
  const Ppid first = job.devices.back();
  job.devices.pop_back();
  AskForChange(Keep(std::move(job)), first,
               action == kDeleteDevices ? DeviceChangeReq::kDelete : DeviceChangeReq::kUnsubscribe);
}

void OnDatabaseAnswer(const Signal& signal) {
  uint32_t context = 0;
  const auto* listed = signal.sub_event() == DEVICE_READ_cfm ? signal.As<DeviceReadCfm>() : nullptr;
  const auto* changed = signal.sub_event() == DEVICE_CHANGE_cfm ? signal.As<DeviceChangeCfm>() : nullptr;
  if (listed) context = listed->context;
  if (changed) context = changed->context;
  const auto found = jobs.pending.find(context);
  if (found == jobs.pending.end()) return;
  Job& job = found->second;
  StartTimer(job.expiry);
  const bool done = listed && job.kind == Job::kList    ? OnListed(context, job, *listed)
                    : changed && job.kind != Job::kList ? OnChanged(context, job, changed->status)
                                                        : true;
  if (done) jobs.pending.erase(context);
}

}  // namespace emdd
