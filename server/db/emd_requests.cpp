// The EMD requests about users. One that is cut short is refused where its answer has a status, else dropped.
#include <algorithm>

#include "lib/qsf/log.h"
#include "lib/qsf/system.h"
#include "lib/qsf/text.h"
#include "server/db/backup.h"
#include "server/db/user_fields.h"
#include "server/db/user_requests.h"
#include "server/db/users.h"

namespace db {
namespace {

constexpr uint32_t kKnownKeys = kReadKeyIpei | kReadKeyLocalNo | kReadKeyUserId | kReadKeyPpid;

void Answer(const EmdMessage& request, const wire::Writer& payload) {
  SendEmdAnswer(request, EMD_FROM_APP_DB, payload.view());
}

// Logs what made a request short, and gives the status to refuse it with.
DbStatus Checked(const EmdMessage& request, const wire::Reader& in, DbStatus status) {
  if (in.ok()) return status;
  LogMalformedEmd(request);
  return DbStatus::kParameterMissing;
}

EmdUserStatus StatusOf(UserId id, DbStatus status) {
  return {static_cast<uint16_t>(std::max(id, 0)), status};
}

// The id that the first key which names anyone leads to. A user id is given back whether or not it is in use.
UserId ReadKeyValues(wire::Reader& in, uint32_t read_key) {
  if ((read_key & ~kKnownKeys) != 0 || std::popcount(read_key) > 1) {
    const std::string text = Format("User data request with the unsupported ReadKey 0x%08x", read_key);
    LogMessage(kLogCritical, "%s", text.c_str());
    WriteRestartReasonToFile(text, RestartKind::kNote);
  }
  UserId id = kNoUser;
  const auto offer = [&id](UserId found) { id = id == kNoUser ? found : id; };
  if (read_key & kReadKeyIpei)
    offer(db_get_UserId_PPID(db_get_PPID_by_IPEI(StringToIpei(in.text()).value_or(kNoIpei))));
  if (read_key & kReadKeyLocalNo) offer(db_get_UserId_by_LocalNo(in.text()));
  if (read_key & kReadKeyUserId) offer(in.le16());
  if (read_key & kReadKeyPpid) offer(db_get_UserId_PPID(in.le16()));
  return id;
}

DbStatus Presence(UserId id) { return FindUser(id) ? DbStatus::kOk : DbStatus::kInvalidEntry; }

void OnRead(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const uint32_t read_key = in.le32();
  const InfoSpec spec = ReadInfoSpec(in);
  const UserId id = ReadKeyValues(in, read_key);
  const DbStatus status = Checked(request, in, Presence(id));

  wire::Writer out;
  out.record(StatusOf(id, status));
  WriteInfoSpec(out, status == DbStatus::kOk ? spec : 0);
  if (status == DbStatus::kOk) WriteFieldTexts(out, id, spec);
  Answer(request, out);
}

wire::Writer ListRecord(UserId id, InfoSpec spec) {
  wire::Writer data;
  if (!FindUser(id)) spec = 0;
  if (spec & BitOf(UserField::kInfoSpec2Follows)) data.le32(static_cast<uint32_t>(spec >> 32));
  WriteFieldTexts(data, id, spec);
  const EmdUserRecordHead head{.user_id = static_cast<uint16_t>(id),
                               .status = Presence(id),
                               .tx_gain = db_get_tx_gain(id),
                               .rx_gain = db_get_rx_gain(id),
                               .info_spec1 = static_cast<uint32_t>(spec),
                               .data_length = static_cast<uint16_t>(data.size())};
  return wire::Writer{}.record(head).bytes(data.view());
}

void OnReadMore(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const uint32_t read_key = in.le32() & ~kReadKeyListMode;
  const InfoSpec spec = ReadInfoSpec(in);
  const UserId first = ReadKeyValues(in, read_key);
  const bool is_valid = Checked(request, in, DbStatus::kOk) == DbStatus::kOk && first != kNoUser;

  wire::Writer records;
  uint8_t count = 0;
  for (UserId id = first; is_valid && id <= db_get_highest_UserId(); ++id, ++count) {
    const wire::Writer record = ListRecord(id, spec);
    if (sizeof count + records.size() + record.size() > kMaxReadMorePayload) break;
    records.bytes(record.view());
  }
  Answer(request, wire::Writer{}.u8(count).bytes(records.view()));
}

// Reads the fields that follow in the request, and stores the user with them.
void SaveFields(const EmdMessage& request, wire::Reader& in, UserId id) {
  User user = FindUser(id) ? *FindUser(id) : User{};
  const InfoSpec spec = ReadInfoSpec(in);
  const DbStatus status = Checked(request, in, ReadFieldTexts(in, user, spec));
  const Saved saved = status == DbStatus::kOk ? SaveUser(id, std::move(user)) : Saved{status, id};
  if (saved.status != DbStatus::kOk) {
    LogMessage(kLogNotice, "Write of user %d refused with status %d", id, static_cast<int>(saved.status));
  }
  Answer(request, wire::Writer{}.record(StatusOf(saved.id, saved.status)));
}

void OnAdd(const EmdMessage& request) {
  wire::Reader in{request.payload};
  SaveFields(request, in, kNoUser);
}

void OnWrite(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const UserId id = in.le16();
  SaveFields(request, in, id);
}

void OnDelete(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const uint32_t read_key = in.le32();
  const UserId id = ReadKeyValues(in, read_key);
  DbStatus status = Checked(request, in, DbStatus::kOk);
  if (status == DbStatus::kOk) status = DeleteUser(id);
  Answer(request, wire::Writer{}.le32(read_key).u8(static_cast<uint8_t>(status)));
}

EmdAnalogLine FindFreeAnalogLine(EmdAnalogLine from) {
  if (from.shelf < 1 || from.shelf > kMaxShelves) from = {1, 1, 0};
  if (from.card < 1 || from.card > kSlotsPerShelf) from = {from.shelf, 1, 0};
  if (from.line >= kMaxLinesPerCard) from.line = 0;
  for (EmdAnalogLine at = from; at.shelf <= kMaxShelves; ++at.shelf, at.card = 1) {
    for (; at.card <= kSlotsPerShelf; ++at.card, at.line = 0) {
      const uint8_t fitted =
          std::min(TheState().analog_lines.lines[at.shelf - 1][at.card - 1], kMaxLinesPerCard);
      for (; at.line < fitted; ++at.line) {
        if (db_get_UserId_by_AnalogPort(MakeAnalogPortKey(at.shelf, at.card, at.line)) == kNoUser) return at;
      }
    }
  }
  return {kUnset, kUnset, kUnset};
}

void OnFreeAnalogLine(const EmdMessage& request) {
  const auto* from = wire::View<EmdAnalogLine>(request.payload);
  if (!from) return LogMalformedEmd(request);
  Answer(request, wire::Writer{}.record(FindFreeAnalogLine(*from)));
}

int8_t Limited(int8_t gain) {
  return static_cast<int8_t>(std::clamp<int>(gain, -kMaxUserGain, kMaxUserGain));
}

void SetGains(const EmdUserGain& gains) {
  if (!FindUser(gains.user_id)) return;
  User user = *FindUser(gains.user_id);
  user.tx_gain = Limited(gains.tx_gain);
  user.rx_gain = Limited(gains.rx_gain);
  SaveUser(gains.user_id, std::move(user), 0);
}

}  // namespace

void HandleUserDataEvent(const EmdMessage& request) {
  // clang-format off
  switch (request.sub_event) {
    case EMD_USER_ADD_req:         return OnAdd(request);
    case EMD_USER_READ_req:        return OnRead(request);
    case EMD_USER_READ_MORE_req:   return OnReadMore(request);
    case EMD_USER_WRITE_req:       return OnWrite(request);
    case EMD_USER_DELETE_req:      return OnDelete(request);
    case EMD_FREE_ANALOG_LINE_req: return OnFreeAnalogLine(request);
    case EMD_USER_BACKUP_req:      return OnBackup(request);
    case EMD_USER_BLOCK_res:       return OnBackupBlockTaken(request);
    case EMD_USER_RESTORE_req:     return OnRestore(request);
    case EMD_USER_BLOCK_ind:       return OnRestoreBlock(request);
    default:                       return LogUnknownEmd(request);
  }
  // clang-format on
}

// The answer has no status: it shows the gains that hold, which are 0 for an id that is not in use.
void HandleGainSettingEvent(const EmdMessage& request) {
  const bool is_write = request.sub_event == EMD_USER_GAIN_WRITE_req;
  if (!is_write && request.sub_event != EMD_USER_GAIN_READ_req) return LogUnknownEmd(request);
  wire::Reader in{request.payload};
  EmdUserGain gains = is_write ? in.record<EmdUserGain>() : EmdUserGain{.user_id = in.le16()};
  if (!in.ok()) return LogMalformedEmd(request);
  if (is_write) SetGains(gains);
  gains.tx_gain = db_get_tx_gain(gains.user_id);
  gains.rx_gain = db_get_rx_gain(gains.user_id);
  SendEmdAnswer(request, EMD_FROM_APP_DB, EMD_USER_GAIN_cfm, wire::BytesOf(gains));
}

}  // namespace db
