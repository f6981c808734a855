// The users and handsets in memory, with their indexes.
#pragma once

#include <bit>
#include <memory>
#include <set>

#include "server/db/index.h"
#include "server/db/records.h"

namespace db {

static_assert(kMaxUsers == kMaxPpid);
inline constexpr int kPlaces = kMaxUsers;

// Places 1 to kPlaces, each free or holding a T. 0 stands for "none".
template <typename T>
class Places {
 public:
  const T* find(int id) const { return id >= 1 && id <= kPlaces ? items_[id - 1].get() : nullptr; }

  void Put(int id, std::unique_ptr<T> item) {
    const uint64_t bit = uint64_t{1} << (id - 1) % kWordBits;
    uint64_t& word = taken_[(id - 1) / kWordBits];
    word = item ? word | bit : word & ~bit;
    items_[id - 1] = std::move(item);
  }

  int NextFree(int from) const {
    for (int id = from; id <= kPlaces; ++id) {
      if (taken_[(id - 1) / kWordBits] == UINT64_MAX) {
        id += kWordBits - 1 - (id - 1) % kWordBits;
      } else if (!find(id)) {
        return id;
      }
    }
    return 0;
  }

  int highest() const {
    for (int word = kPlaces / kWordBits - 1; word >= 0; --word) {
      if (taken_[word] != 0) return word * kWordBits + static_cast<int>(std::bit_width(taken_[word]));
    }
    return 0;
  }

 private:
  static constexpr int kWordBits = 64;

  std::vector<std::unique_ptr<T>> items_{kPlaces};
  std::array<uint64_t, kPlaces / kWordBits> taken_{};
};

// All records of all files.
struct Image {
  std::array<std::vector<TagRecord>, kFileCount> files;

  Image() { files.fill(std::vector<TagRecord>(kPlaces + 1)); }
};

// Record n of each file, as elements that lie elsewhere: in an Image, or in the files as read.
struct ImageView {
  std::array<std::vector<TagRecordView>, kFileCount> files;

  ImageView() { files.fill(std::vector<TagRecordView>(kPlaces + 1)); }
};

class Tables {
 public:
  // Takes what is sound. `faults` counts the users that had to be left out.
  static Tables FromImage(const ImageView& image, int& faults);
  static Tables FromImage(const Image& image, int& faults);
  Image ToImage() const;

  const Places<User>& users() const { return users_; }
  const Places<Device>& devices() const { return devices_; }
  int device_count() const { return device_count_; }
  int subscribed_count() const { return subscribed_count_; }

  UserId UserOf(Ppid ppid) const { return ppid <= kMaxPpid ? user_of_[ppid] : kNoUser; }
  UserId ByLocalNo(std::string_view number) const;
  UserId BySipUserName(std::string_view name) const;
  UserId ByAnalogPort(AnalogPortKey key) const;
  Ppid ByIpei(const Ipei& ipei) const;
  bool AnyNumberBeginsWith(std::string_view digits) const;

  // Whether `user` has a number, name, analog line or handset that belongs to another than `id`.
  DbStatus FindConflict(UserId id, const User& user) const;

  // Nothing frees the place. What is put must be free of conflicts.
  void PutUser(UserId id, std::optional<User> user);
  void PutDevice(Ppid ppid, std::optional<Device> device);

 private:
  // Those above, with what is put made where it stays: a start puts thousands.
  void Place(UserId id, std::unique_ptr<User> user);
  void Place(Ppid ppid, std::unique_ptr<Device> device);
  bool Adopt(UserId id, std::unique_ptr<User> user, const ImageView& image);

  Places<User> users_;
  Places<Device> devices_;
  std::vector<UserId> user_of_ = std::vector<UserId>(kMaxPpid + 1, kNoUser);
  Index<std::string, std::string_view> by_local_no_;
  std::set<std::string_view> sorted_local_nos_;  // views of the users' own texts
  Index<std::string, std::string_view> by_sip_user_name_;
  Index<AnalogPortKey> by_analog_port_;
  Index<uint64_t> by_ipei_;
  int device_count_ = 0;  // of those with an IPEI
  int subscribed_count_ = 0;
};

}  // namespace db
