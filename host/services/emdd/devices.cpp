// A handset's data, read for a client from the subscriber database: the client names the fields of the device
// and of its user by bits of its own, which are put into the database's fields and back.
#include <map>

#include "host/services/emdd/emdd.h"
#include "lib/qsf/qsf.h"
#include "proto/emd/admin_options.h"
#include "proto/emd/user_data.h"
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

}  // namespace

void ReadDevice(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const Ppid device = in.le16();
  const uint32_t device_mask = in.le32();
  const uint32_t user_mask = in.le32();
  if (!in.ok()) return LogMalformedEmd(request);
  const uint16_t tag = reads.next_tag++;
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

}  // namespace emdd
