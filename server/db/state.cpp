// Loading the database, and committing changes to it.
#include "server/db/state.h"

#include "lib/qsf/process.h"
#include "server/core/identity.h"

namespace db {
namespace {

// Never destroyed: its timers must not outlive the event loop's own end.
State* the_state = nullptr;

// A user whose second record was lost needs a UUID again.
void GiveMissingUuids() {
  Change change;
  for (UserId id = 1; id <= kMaxUsers; ++id) {
    const User* user = FindUser(id);
    if (user && user->uuid.empty()) change.Edit(id).uuid = UuidToString(NewUuid());
  }
  if (!change.users.empty()) Commit(std::move(change));
}

template <typename T>
void AddRecords(std::vector<RecordChange>& records, std::initializer_list<File> files, int index,
                const T* before, const std::optional<T>& after) {
  for (const File file : files) {
    records.push_back({file, index, RecordOf(before, file), RecordOf(after ? &*after : nullptr, file)});
  }
}

// The record in users.dat is what makes a user and a binding count, so it comes last when something is added
// and first when something goes.
std::vector<RecordChange> RecordsOf(const Change& change) {
  std::vector<RecordChange> records;
  for (const auto& [ppid, device] : change.devices) {
    if (device) AddRecords(records, {kSubscriptionsFile, kDevicesFile}, ppid, FindDevice(ppid), device);
  }
  for (const auto& [id, user] : change.users) {
    if (user) AddRecords(records, {kUsersExtFile, kUsersFile}, id, FindUser(id), user);
    if (!user) AddRecords(records, {kUsersFile, kUsersExtFile}, id, FindUser(id), user);
  }
  for (const auto& [ppid, device] : change.devices) {
    if (!device) AddRecords(records, {kDevicesFile, kSubscriptionsFile}, ppid, FindDevice(ppid), device);
  }
  return records;
}

}  // namespace

State& TheState() {
  if (!the_state) LoadState();
  return *the_state;
}

void LoadState() {
  const ProcessScope scope{APP_DB_PROCESS_ID};
  QSFCPUIntensiveProcess();
  delete std::exchange(the_state, new State);
  int faults = 0;
  the_state->tables = Tables::FromImage(the_state->store.Open().View(), faults);
  if (faults > 0) {
    the_state->store.SaveAsDamaged(kUsersFile);
    the_state->store.SaveAsDamaged(kUsersExtFile);
  }
  GiveMissingUuids();
}

bool Commit(Change change) {
  State& state = TheState();
  if (!state.store.Write(RecordsOf(change))) return false;
  for (auto& [ppid, device] : change.devices) {
    const Device* old = FindDevice(ppid);
    if (!old || !device || old->ipei != device->ipei) state.activity[ppid] = {};
    state.tables.PutDevice(ppid, std::move(device));
  }
  for (auto& [id, user] : change.users) state.tables.PutUser(id, std::move(user));
  return true;
}

bool SaveDevice(Ppid ppid, std::optional<Device> device) {
  return Commit({.devices = {{ppid, std::move(device)}}});
}

}  // namespace db
