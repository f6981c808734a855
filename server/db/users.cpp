// The rules by which users come, change and go.
#include "server/db/users.h"

#include "server/admin/admin.h"
#include "server/apps/apps.h"
#include "server/core/identity.h"
#include "server/db/data_cache.h"
#include "server/db/endpoints.h"
#include "server/db/sharing.h"

namespace db {
namespace {

// Reports take a user's id for the PPID of the handset, so the two are made equal wherever that can be done.

UserId ChooseUserId(Ppid handset) {
  const State& state = TheState();
  const Places<User>& users = state.tables.users();
  if (handset != kNoPpid && !users.find(handset) && !state.awaited_deletions.contains(handset))
    return handset;
  UserId id = users.NextFree(1);
  while (state.awaited_deletions.contains(id)) id = users.NextFree(id + 1);
  return id != 0 ? id : kNoUser;
}

Ppid ChoosePpid(UserId id) {
  const int ppid = FindDevice(static_cast<Ppid>(id)) ? TheTables().devices().NextFree(1) : id;
  return ppid != 0 ? static_cast<Ppid>(ppid) : kNoPpid;
}

// Gives the user the PPID that its IPEI, or its being a shared line, calls for. False when there is no room.
bool Bind(UserId id, User& user, const User& old, Change& change) {
  const bool needs_ppid = user.ipei != kNoIpei || user.sharing() == Sharing::kLine;
  const bool had_ppid = old.ppid != kNoPpid;
  user.ppid = old.ppid;
  if (user.ipei == old.ipei && needs_ppid == had_ppid) return true;

  user.ppid = TheTables().ByIpei(user.ipei);
  const bool is_new_device = needs_ppid && user.ppid == kNoPpid;
  // A handset that is new to the database replaces the old one, which can then no longer be used.
  const bool old_one_goes = had_ppid && (old.ipei == kNoIpei || (is_new_device && user.ipei != kNoIpei));
  if (had_ppid) change.devices[old.ppid] = old_one_goes ? std::nullopt : std::optional{*FindDevice(old.ppid)};
  if (!is_new_device) return true;

  user.ppid = old_one_goes ? old.ppid : ChoosePpid(id);
  if (user.ppid == kNoPpid) return false;
  change.devices[user.ppid] = Device{.ipei = user.ipei};
  return true;
}

uint32_t ChangedFields(const User& a, const User& b) {
  const std::pair<uint32_t, bool> fields[] = {
      {kUserStandbyText, a.standby_text != b.standby_text},
      {kUserSipUserName, a.sip_user_name != b.sip_user_name},
      {kUserSipDomain, a.sip_domain != b.sip_domain},
      {kUserAuthUser, a.auth_user != b.auth_user},
      {kUserAuthPassword, a.auth_password != b.auth_password},
      {kUserDisplayName, a.display_name != b.display_name},
      {kUserBarring, a.barring != b.barring},
      {kUserCfuNumber, a.cfu_number != b.cfu_number},
      {kUserUuid, a.uuid != b.uuid},
      {kUserAccessCode, a.access_code != b.access_code},
      {kUserHandset, a.ppid != b.ppid || a.ipei != b.ipei},
      {kUserLid, a.lid != b.lid},
      {kUserSharingFlag, a.sharing_flag != b.sharing_flag},
      {kUserSharingGroup, a.sharing_group != b.sharing_group},
      {kUserGain, a.tx_gain != b.tx_gain || a.rx_gain != b.rx_gain},
      {kUserLocalNo, a.local_no != b.local_no},
      {kUserName, a.name != b.name},
      {kUserPresentationText, a.presentation_text != b.presentation_text},
      {kUserLineType, a.line_type != b.line_type},
      {kUserAnalogPort, a.analog_port != b.analog_port},
  };
  uint32_t mask = 0;
  for (const auto& [bit, differs] : fields) mask |= differs ? bit : 0;
  return mask;
}

// The gains of an analog line are those of its user.
void ConfigureAnalogLine(AnalogPortKey key) {
  if (key != kNoAnalogPort)
    SendAbChannelConfig(AnalogShelf(key), AnalogCard(key), static_cast<uint8_t>(AnalogPort(key)));
}

// `now` is an empty User when the user is gone.
void TellHandsetAndCards(const User& old, const User& now) {
  if (old.ppid != now.ppid && db_is_subscribed(old.ppid)) SendMsfStandbyTxtReq(old.ppid, "");

  const bool has_moved = old.analog_port != now.analog_port;
  const auto has_gain = [](const User& user) { return user.tx_gain != 0 || user.rx_gain != 0; };
  if (has_moved && has_gain(old)) ConfigureAnalogLine(old.analog_port);
  if (has_moved ? has_gain(now) : (ChangedFields(old, now) & kUserGain) != 0)
    ConfigureAnalogLine(now.analog_port);
}

void TellSip(UserId id, const User& old, const User& now, std::optional<uint32_t> sip_flags) {
  if (old.is_sip() && !now.is_sip()) SendEndpointDelete(id, kCauseLineTypeChanged);
  if (!now.is_sip() || sip_flags == 0U) return;
  const uint32_t flags = old.is_sip() ? sip_flags.value_or(ChangedFields(old, now)) : kAllUserFields;
  if (flags != 0) SendEndpointCreate(id, kEndpointUserChanged, flags);
}

}  // namespace

Saved SaveUser(UserId id, User user, std::optional<uint32_t> sip_flags) {
  if (id != kNoUser && !FindUser(id)) return {DbStatus::kInvalidEntry, id};
  const User old = id == kNoUser ? User{} : *FindUser(id);
  if (user.line_type != kLineAnalog) user.analog_port = kNoAnalogPort;
  if (user.uuid.empty()) user.uuid = old.uuid.empty() ? UuidToString(NewUuid()) : old.uuid;
  for (const DbStatus status : {Validate(user), TheTables().FindConflict(id, user)}) {
    if (status != DbStatus::kOk) return {status, id};
  }

  const UserId place = id == kNoUser ? ChooseUserId(TheTables().ByIpei(user.ipei)) : id;
  Change change;
  if (place == kNoUser || !Bind(place, user, old, change)) return {DbStatus::kFull, id};
  change.users[place] = user;
  const bool is_other_handset = user.local_no != old.local_no || user.ipei != old.ipei;
  if (user.sharing() != old.sharing() || (user.sharing() == Sharing::kHandset && is_other_handset)) {
    EndSharing(place, change);
  }
  if (!Commit(std::move(change))) return {DbStatus::kOutOfMemory, id};

  if (user.uuid != old.uuid && !old.uuid.empty()) DropDataCache(place, old);
  TellHandsetAndCards(old, user);
  TellSip(place, old, user, sip_flags);
  return {DbStatus::kOk, place};
}

DbStatus DeleteUser(UserId id, EndpointDeleteCause cause) {
  if (!FindUser(id)) return DbStatus::kInvalidEntry;
  const User old = *FindUser(id);
  Change change;
  EndSharing(id, change);
  change.users[id] = std::nullopt;
  if (old.ppid != kNoPpid) {
    // Where users sign in at their handsets, a handset stays for the next one.
    const bool stays = db_is_subscribed(old.ppid) && (cause == kCauseSignedOut || db_handset_login_enabled());
    change.devices[old.ppid] = stays ? std::optional{*FindDevice(old.ppid)} : std::nullopt;
  }
  if (!Commit(std::move(change))) return DbStatus::kOutOfMemory;

  DropDataCache(id, old);
  TellHandsetAndCards(old, {});
  if (old.is_sip()) SendEndpointDelete(id, cause);
  return DbStatus::kOk;
}

DbStatus UnbindHandset(Ppid ppid) {
  const UserId id = TheTables().UserOf(ppid);
  if (id == kNoUser) return DbStatus::kOk;
  User user = *FindUser(id);
  user.ipei = kNoIpei;
  return SaveUser(id, std::move(user)).status;
}

}  // namespace db
