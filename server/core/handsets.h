// What trace and statistics need to know from the subscriber database.
#pragma once

#include "proto/signal/identities.h"

namespace core {

// Empty, with user 0, for a handset without a user.
struct HandsetUser {
  uint16_t id = 0;
  std::string number;
  std::string name;
  char line_type = '?';
};

HandsetUser UserOfHandset(Ppid ppid);
Ppid HandsetOfUser(uint16_t user_id);
Ppid HandsetOfNumber(std::string_view local_number);
Ppid HighestPpid();

}  // namespace core
