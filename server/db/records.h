// Users and handsets, and the records that they are stored as.
#pragma once

#include "proto/emd/user_data.h"
#include "server/core/tag_file.h"
#include "server/db/db.h"

namespace db {

inline constexpr size_t kMaxText = 24;  // numbers, names and display texts
inline constexpr size_t kMaxSipText = 64;
inline constexpr size_t kMaxAccessCode = 8;
inline constexpr size_t kMaxSharingGroup = 8;
inline constexpr uint8_t kMaxLinesPerCard = 16;
inline constexpr Ipei kNoIpei{};

struct User {
  std::string local_no;
  std::string name;
  std::string standby_text;
  std::string presentation_text;
  std::string cfu_number;
  std::string access_code;
  char line_type = 0;
  AnalogPortKey analog_port = kNoAnalogPort;
  uint32_t lid = 0;
  Barring barring = Barring::kAllowed;
  int8_t tx_gain = 0;
  int8_t rx_gain = 0;

  // The handset is named twice, so that the user's one record says all there is to say about the binding.
  Ppid ppid = kNoPpid;
  Ipei ipei{};

  // In UTF-8.
  std::string sip_user_name;
  std::string sip_domain;
  std::string auth_user;
  std::string auth_password;
  std::string display_name;

  std::string uuid;
  uint8_t special_behaviour = 0;
  bool made_by_sign_in = false;  // such a user goes again at the sign-out

  uint8_t sharing_flag = 0;
  std::string sharing_group;
  UserId linked_user = 0;  // the line that a shared handset is logged on to
  SharedNumbers shared_numbers;

  bool is_sip() const { return line_type == kLineSip; }
  Sharing sharing() const;
};

// One without an IPEI only lends its PPID to a shared line.
struct Device {
  Ipei ipei{};
  std::string access_code;
  ProductData product;
  bool subscribed = false;
};

inline bool IsControl(char c) { return static_cast<uint8_t>(c) < ' '; }
bool IsAccessCode(std::string_view text);

// What is wrong with the user's fields, each taken by itself.
DbStatus Validate(const User& user);

// Cuts the texts to what is stored, and drops what is not printable.
ProductData Tidied(ProductData product);

// The files. Record n of each belongs to user id or PPID n.
enum File : uint8_t { kUsersFile, kUsersExtFile, kDevicesFile, kSubscriptionsFile, kFileCount };

// A null pointer gives the empty record of a free place.
TagRecord RecordOf(const User* user, File file);
TagRecord RecordOf(const Device* device, File file);

User UserFrom(TagRecordView main, TagRecordView ext);
Device DeviceFrom(TagRecordView main, TagRecordView subscription);

}  // namespace db
