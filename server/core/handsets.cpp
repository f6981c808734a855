/*
 * Answers lookups between handsets, users and local numbers from the database on each call, and
 * keeps no copy.
 */
#include "server/core/handsets.h"

#include "server/db/db.h"

namespace core {

HandsetUser UserOfHandset(Ppid ppid) {
  const UserId id = db_get_UserId_PPID(ppid);
  // Leaves before the lookups by user, so `line_type` keeps its default '?'.
  if (id == kNoUser) return {};
  return {static_cast<uint16_t>(id), db_get_LocalNo(id).str(), db_get_Name(id).str(), db_get_LineType(id)};
}

Ppid HandsetOfUser(uint16_t user_id) { return db_get_PPID(user_id); }
Ppid HandsetOfNumber(std::string_view local_number) { return db_get_PPID_by_LocalNo(local_number); }
Ppid HighestPpid() { return db_get_highest_PPID(); }

}  // namespace core
