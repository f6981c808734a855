// Puts users into the subscriber database, for the tests of any part of the server. Process 25 need not be
// hosted.
//
//   const Ppid anna = AddUser({.local_no = "101", .line_type = kLineDect});
#pragma once

#include "lib/qsf/text.h"
#include "server/db/state.h"
#include "server/db/users.h"

namespace test {

// Of a native handset.
inline Ipei IpeiNumber(int serial) { return *StringToIpei(Format("%05d %07d", kNativeEmcs[0], serial)); }

// Adds the user, with a subscribed handset of its own unless it is a shared line or names an IPEI, and
// returns the PPID, which in a fresh database is also the user id. A SIP user's name defaults to its number.
inline Ppid AddUser(db::User user) {
  if (user.ipei == db::kNoIpei && user.sharing() != Sharing::kLine)
    user.ipei = IpeiNumber(db_get_highest_PPID() + 1);
  if (user.is_sip() && user.sip_user_name.empty()) user.sip_user_name = user.local_no;
  const db::Saved saved = db::SaveUser(kNoUser, user);
  if (saved.status != DbStatus::kOk) return kNoPpid;
  if (user.ipei != db::kNoIpei) db_subscribe_handset(user.ipei, user.access_code, false);
  return db_get_PPID(saved.id);
}

}  // namespace test
