// All that the database process keeps, and the one way in which users and handsets change.
#pragma once

#include <map>

#include "proto/emd/message.h"
#include "proto/signal/app_db.h"
#include "server/db/store.h"

namespace db {

// A backup or restore under way. There is one at a time.
struct Transfer {
  enum Kind { kBackup, kRestore };

  Kind kind;
  EmdOrigin client;
  Bytes archive;
  size_t position = 0;  // of a backup: how much has been sent
  uint8_t sum = 0;
  Timer patience;
};

struct State {
  Tables tables;
  Store store;
  std::vector<DeviceActivity> activity{kMaxPpid + 1};  // by PPID
  AnalogLineTableInd analog_lines{};
  std::map<UserId, int> awaited_deletions;  // how many ENDPOINT_DELETE_cfm the SIP process still owes
  bool initial_register_done = false;
  std::optional<Transfer> transfer;
};

// Loaded when it is first asked for: other processes may start before the database.
State& TheState();
void LoadState();

inline const Tables& TheTables() { return TheState().tables; }
inline const User* FindUser(UserId id) { return TheTables().users().find(id); }
inline const User* FindUserOf(Ppid ppid) { return FindUser(TheTables().UserOf(ppid)); }
inline const Device* FindDevice(Ppid ppid) { return TheTables().devices().find(ppid); }

std::string SystemAccessCode();

// New contents for some places; nothing frees one.
struct Change {
  std::map<UserId, std::optional<User>> users;
  std::map<Ppid, std::optional<Device>> devices;

  // The user as the change has it so far, to be changed further. It must exist.
  User& Edit(UserId id) { return *users.try_emplace(id, *FindUser(id)).first->second; }
};

// Writes the change to the files and then to the tables, or, when the files fail, to neither. Pointers to
// what it changes are no longer valid.
bool Commit(Change change);

bool SaveDevice(Ppid ppid, std::optional<Device> device);

}  // namespace db
