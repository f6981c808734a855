// Adding, changing and deleting users, with all that follows for handsets, shared lines, SIP and analog
// cards.
#pragma once

#include "server/db/state.h"

namespace db {

struct Saved {
  DbStatus status;
  UserId id;
};

// Stores `user` under `id`, or as a new user when that is kNoUser. Its handset is the one of its `ipei`,
// which is added if need be; its `ppid` is not looked at.
//
// The SIP process is told which fields differ, or, if given, `sip_flags`, where 0 tells it nothing.
Saved SaveUser(UserId id, User user, std::optional<uint32_t> sip_flags = std::nullopt);

DbStatus DeleteUser(UserId id, EndpointDeleteCause cause = kCauseUserDeleted);

// Takes the handset from its user, if it has one. Both stay in the database.
DbStatus UnbindHandset(Ppid ppid);

}  // namespace db
