// The indexes of the tables, and how tables come from stored records.
#include "server/db/tables.h"

#include "lib/qsf/log.h"

namespace db {
namespace {

uint64_t KeyOf(const Ipei& ipei) {
  wire::Reader in{ipei};
  const uint64_t high = in.u8();
  return high << 32 | in.be32();
}

template <typename Id>
Id FoundOr(uint16_t id, Id none) {
  return id != 0 ? id : none;
}

}  // namespace

UserId Tables::ByLocalNo(std::string_view number) const {
  return FoundOr(by_local_no_.Find(number), kNoUser);
}
UserId Tables::BySipUserName(std::string_view name) const {
  return FoundOr(by_sip_user_name_.Find(name), kNoUser);
}
UserId Tables::ByAnalogPort(AnalogPortKey key) const { return FoundOr(by_analog_port_.Find(key), kNoUser); }
Ppid Tables::ByIpei(const Ipei& ipei) const { return FoundOr(by_ipei_.Find(KeyOf(ipei)), kNoPpid); }

bool Tables::AnyNumberBeginsWith(std::string_view digits) const {
  const auto next = sorted_local_nos_.lower_bound(digits);
  return next != sorted_local_nos_.end() && next->starts_with(digits);
}

DbStatus Tables::FindConflict(UserId id, const User& user) const {
  const auto is_other = [id](UserId holder) { return holder != kNoUser && holder != id; };
  if (is_other(UserOf(ByIpei(user.ipei)))) return DbStatus::kIpeiInUse;
  if (is_other(ByLocalNo(user.local_no)) || is_other(BySipUserName(user.sip_user_name)))
    return DbStatus::kNumberInUse;
  if (is_other(ByAnalogPort(user.analog_port))) return DbStatus::kConflict;
  return DbStatus::kOk;
}

void Tables::PutUser(UserId id, std::optional<User> user) {
  Place(id, user ? std::make_unique<User>(std::move(*user)) : nullptr);
}

void Tables::PutDevice(Ppid ppid, std::optional<Device> device) {
  Place(ppid, device ? std::make_unique<Device>(std::move(*device)) : nullptr);
}

void Tables::Place(UserId id, std::unique_ptr<User> user) {
  if (const User* old = users_.find(id)) {
    by_local_no_.Remove(old->local_no);
    sorted_local_nos_.erase(old->local_no);
    by_sip_user_name_.Remove(old->sip_user_name);
    by_analog_port_.Remove(old->analog_port);
    if (old->ppid != kNoPpid) user_of_[old->ppid] = kNoUser;
  }
  users_.Put(id, std::move(user));
  if (const User* now = users_.find(id)) {
    by_local_no_.Add(now->local_no, id);
    sorted_local_nos_.insert(now->local_no);
    if (!now->sip_user_name.empty()) by_sip_user_name_.Add(now->sip_user_name, id);
    if (now->analog_port != kNoAnalogPort) by_analog_port_.Add(now->analog_port, id);
    if (now->ppid != kNoPpid) user_of_[now->ppid] = id;
  }
}

void Tables::Place(Ppid ppid, std::unique_ptr<Device> device) {
  if (const Device* old = devices_.find(ppid)) {
    by_ipei_.Remove(KeyOf(old->ipei));
    device_count_ -= old->ipei != kNoIpei;
    subscribed_count_ -= old->subscribed;
  }
  devices_.Put(ppid, std::move(device));
  if (const Device* now = devices_.find(ppid)) {
    if (now->ipei != kNoIpei) by_ipei_.Add(KeyOf(now->ipei), ppid);
    device_count_ += now->ipei != kNoIpei;
    subscribed_count_ += now->subscribed;
  }
}

// The user's record decides which handset a PPID stands for. The handset's own record may be lost, or be
// ahead of it because the server ended between the two writes.
bool Tables::Adopt(UserId id, std::unique_ptr<User> user, const ImageView& image) {
  if (Validate(*user) != DbStatus::kOk || FindConflict(id, *user) != DbStatus::kOk) return false;
  const Ppid ppid = user->ppid;
  const bool has_ppid = ppid != kNoPpid;
  if (has_ppid ? ppid < 1 || ppid > kMaxPpid || devices_.find(ppid) : user->ipei != kNoIpei) return false;
  if (has_ppid) {
    const TagRecordView subscription = image.files[kSubscriptionsFile][ppid];
    std::unique_ptr<Device> device{new Device(DeviceFrom(image.files[kDevicesFile][ppid], subscription))};
    if (device->ipei != user->ipei) {
      const Device bare{.ipei = user->ipei};
      *device = DeviceFrom(ViewsOf(RecordOf(&bare, kDevicesFile)), subscription);
    }
    Place(ppid, std::move(device));
  }
  Place(id, std::move(user));
  return true;
}

Tables Tables::FromImage(const Image& image, int& faults) {
  std::array<std::vector<std::vector<TagElementView>>, kFileCount> elements;
  ImageView view;
  for (int file = 0; file < kFileCount; ++file) {
    for (const TagRecord& record : image.files[file]) elements[file].push_back(ViewsOf(record));
    std::copy(elements[file].begin(), elements[file].end(), view.files[file].begin());
  }
  return FromImage(view, faults);
}

Tables Tables::FromImage(const ImageView& image, int& faults) {
  Tables tables;
  for (UserId id = 1; id <= kMaxUsers; ++id) {
    const TagRecordView main = image.files[kUsersFile][id];
    if (main.empty()) continue;
    // Made where it stays, with no copy of its texts on the way.
    std::unique_ptr<User> user{new User(UserFrom(main, image.files[kUsersExtFile][id]))};
    if (tables.Adopt(id, std::move(user), image)) continue;
    LogMessage(kLogCritical, "The record of user %d is invalid or conflicts with another", id);
    ++faults;
  }
  for (Ppid ppid = 1; ppid <= kMaxPpid; ++ppid) {
    const TagRecordView main = image.files[kDevicesFile][ppid];
    if (main.empty() || tables.devices_.find(ppid)) continue;
    std::unique_ptr<Device> device{new Device(DeviceFrom(main, image.files[kSubscriptionsFile][ppid]))};
    if (device->ipei != kNoIpei && tables.ByIpei(device->ipei) == kNoPpid)
      tables.Place(ppid, std::move(device));
  }
  return tables;
}

Image Tables::ToImage() const {
  Image image;
  for (int id = 1; id <= kPlaces; ++id) {
    for (const File file : {kUsersFile, kUsersExtFile})
      image.files[file][id] = RecordOf(users_.find(id), file);
    for (const File file : {kDevicesFile, kSubscriptionsFile})
      image.files[file][id] = RecordOf(devices_.find(id), file);
  }
  return image;
}

}  // namespace db
