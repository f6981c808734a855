// Handset sharing: a handset's user points at the line, and the line lists the local numbers of its handsets.
#include "server/db/sharing.h"

#include <algorithm>

#include "lib/qsf/log.h"
#include "server/apps/apps.h"
#include "server/core/trace.h"

namespace db {
namespace {

constexpr size_t kSharingGroupLength = 4;  // the characters that count
constexpr int kLinkToNobody = 255;
constexpr int kTraceLevel = 2;

// Gives the size of the list when the number is not in it, so callers compare with the size before
// they use the result as a slot.
int SlotOf(const SharedNumbers& numbers, std::string_view number) {
  return static_cast<int>(std::find(numbers.begin(), numbers.end(), number) - numbers.begin());
}

// The lists have no gaps, so the first empty slot is also the count: {"201", "202", ""} gives 2,
// and a full list gives its size.
int CountOf(const SharedNumbers& numbers) { return SlotOf(numbers, ""); }

// Moves the later numbers up and blanks the end, which keeps the list free of gaps: {"201", "202",
// "203"} without "202" becomes {"201", "203", ""}. `number` must not refer into the same list, as
// its text would change during the move.
void Remove(SharedNumbers& numbers, const std::string& number) {
  std::fill(std::remove(numbers.begin(), numbers.end(), number), numbers.end(), "");
}

const User* LineOf(const User* handset) { return handset ? FindUser(handset->linked_user) : nullptr; }

// Logs off the line's earliest handset. Returns its PPID if it is in a call, kNoPpid on failure, else 0.
Ppid ReleaseFirst(UserId line, HsDeassignReason reason) {
  // The line must exist and its list must not be empty, which both callers see to. The number is
  // copied because the list is about to shift.
  const std::string number = FindUser(line)->shared_numbers.front();
  const UserId id = TheTables().ByLocalNo(number);
  // The link has to hold from both sides. A number whose user is linked elsewhere must not cost
  // that user its other line.
  const bool is_linked = id != kNoUser && FindUser(id)->linked_user == line;
  const Ppid ppid = is_linked ? FindUser(id)->ppid : kNoPpid;
  if (ppid != kNoPpid) {
    if (is_phone_in_active_call(ppid)) return ppid;
    if (!db_remove_from_shared_line_PPID(ppid)) return kNoPpid;
    hs_sharing_deassign_pp(ppid, reason);
    return 0;
  }
  // No handset stands behind the number, which would keep its slot for ever.
  Change change;
  Remove(change.Edit(line).shared_numbers, number);
  return Commit(std::move(change)) ? 0 : kNoPpid;
}

}  // namespace

// Merely collects edits; nothing takes effect until the caller commits `change`. The stored users
// are read, not the edited ones, so call it before adding links of your own to the same change.
void EndSharing(UserId id, Change& change) {
  const User* user = FindUser(id);
  if (!user) return;
  if (LineOf(user)) Remove(change.Edit(user->linked_user).shared_numbers, user->local_no);
  for (const std::string& number : user->shared_numbers) {
    const UserId handset = TheTables().ByLocalNo(number);
    // A handset that meanwhile points at another line keeps that link.
    if (handset != kNoUser && FindUser(handset)->linked_user == id) change.Edit(handset).linked_user = 0;
  }
  change.Edit(id).linked_user = 0;
  change.Edit(id).shared_numbers = {};
}

}  // namespace db

using namespace db;

Sharing db_get_SharingRaw(UserId user) { return FindUser(user) ? FindUser(user)->sharing() : Sharing::kNone; }
Sharing db_get_SharingRaw_PPID(Ppid ppid) { return db_get_SharingRaw(db_get_UserId_PPID(ppid)); }

// Sharing reads as none while the handset is in SUOTA mode. The raw variant above ignores that
// mode and gives what is stored.
Sharing db_get_Sharing(UserId user) {
  const Sharing kind = db_get_SharingRaw(user);
  return kind == Sharing::kNone || is_phone_in_suota_mode(db_get_PPID(user)) ? Sharing::kNone : kind;
}

Sharing db_get_Sharing_PPID(Ppid ppid) { return db_get_Sharing(db_get_UserId_PPID(ppid)); }
bool db_get_SharingFlag_PPID(Ppid ppid) { return db_get_SharingRaw_PPID(ppid) != Sharing::kNone; }

// Falls back on `ppid` itself when there is no line, when the line has no PPID, or when the user
// is not a shared handset, so the result can be used without a check.
Ppid db_get_line_PPID_raw(Ppid ppid) {
  const User* handset = FindUserOf(ppid);
  const User* line = LineOf(handset);
  return line && line->ppid != kNoPpid && handset->sharing() == Sharing::kHandset ? line->ppid : ppid;
}

Ppid db_get_line_PPID(Ppid ppid) {
  return db_get_Sharing_PPID(ppid) == Sharing::kHandset ? db_get_line_PPID_raw(ppid) : ppid;
}

// Built on the raw variant, so it holds in SUOTA mode as well.
bool db_is_signed_in_shared_handset_PPID(Ppid ppid) { return db_get_line_PPID_raw(ppid) != ppid; }

bool db_same_SharingGroup_PPID(UserId user, Ppid ppid) {
  // Groups "ABCD1" and "ABCD2" count as the same, and so do two users without a group.
  const User* a = FindUser(user);
  const User* b = FindUserOf(ppid);
  return a && b &&
         a->sharing_group.substr(0, kSharingGroupLength) == b->sharing_group.substr(0, kSharingGroupLength);
}

SharedNumbers db_get_SharedNumbers_PPID(Ppid line) {
  const User* user = FindUserOf(line);
  return user ? user->shared_numbers : SharedNumbers{};
}

int db_number_hs_list_line_PPID(Ppid line) {
  return db_get_SharingRaw_PPID(line) == Sharing::kLine ? CountOf(FindUserOf(line)->shared_numbers) : 0;
}

// Asked from the handset's side: 0 means that it is on no line, and kLinkToNobody that its link
// names a user who does not exist.
int db_count_line_SharedNumbers_PPID(Ppid ppid) {
  const User* handset = FindUserOf(ppid);
  if (!handset || handset->linked_user == 0) return 0;
  return LineOf(handset) ? CountOf(LineOf(handset)->shared_numbers) : kLinkToNobody;
}

bool db_shared_line_add_handset(Ppid ppid, std::string_view line_number) {
  const UserId id = db_get_UserId_PPID(ppid);
  const UserId line_id = db_get_UserId_by_LocalNo(line_number);
  if (id == kNoUser || line_id == kNoUser || id == line_id) return false;
  // Both are copies, because the trace after the commit still needs their numbers.
  const User handset = *FindUser(id);
  const User line = *FindUser(line_id);
  const int slots = static_cast<int>(line.shared_numbers.size());
  if (SlotOf(line.shared_numbers, handset.local_no) < slots) {
    LogMessage(kLogWarning, "Shared handset %s already exist in list of shared line %s ",
               handset.local_no.c_str(), line.local_no.c_str());
    return false;
  }
  const int slot = CountOf(line.shared_numbers);
  // The lower of the two limits counts: if two simultaneous users are allowed and two are on the
  // line, the slot is 2 and the handset is turned away though a third slot is free.
  if (slot >= std::min<int>(slots, hs_sharing_max_simul_users())) return false;

  Change change;
  // Goes first, since it clears the link that is set below. The slot counted above stays right:
  // this handset is not in the line's list, so nothing is removed from it.
  EndSharing(id, change);
  change.Edit(line_id).shared_numbers[slot] = handset.local_no;
  change.Edit(id).linked_user = line_id;
  if (!Commit(std::move(change))) return false;
  TracePrint(kTraceLevel, "p", ppid, "Shared handset %s is assigned to shared line %s\n",
             handset.local_no.c_str(), line.local_no.c_str());
  return true;
}

bool db_remove_from_shared_line_PPID(Ppid ppid) {
  const User* line = LineOf(FindUserOf(ppid));
  if (!line) return false;
  // Copied for the trace, which comes after the commit.
  const std::string line_number = line->local_no;
  Change change;
  EndSharing(db_get_UserId_PPID(ppid), change);
  if (!Commit(std::move(change))) return false;
  TracePrint(kTraceLevel, "p", ppid, "Shared handset %s is removed from shared line %s\n",
             db_get_LocalNo_PPID(ppid).c_str(), line_number.c_str());
  return true;
}

bool db_release_first_shared_handset(UserId line) {
  // A handset in a call counts as a failure here, because ReleaseFirst then returns its PPID
  // instead of 0.
  return FindUser(line) && CountOf(FindUser(line)->shared_numbers) > 0 &&
         ReleaseFirst(line, kHsDeassignByOtherUser) == 0;
}

// Returns 0 when no earlier handset is left, the PPID of one that is in a call, or kNoPpid on
// failure. Handsets released before such a stop stay released.
Ppid db_release_earlier_shared_handsets_PPID(Ppid ppid) {
  const User* handset = FindUserOf(ppid);
  const User* line = LineOf(handset);
  if (!line) return kNoPpid;
  // The id and the slot are taken before the loop, which changes the stored users that `line` and
  // `handset` point to.
  const UserId line_id = handset->linked_user;
  const int own_slot = SlotOf(line->shared_numbers, handset->local_no);
  if (own_slot == std::ssize(line->shared_numbers)) return 0;
  // The front is released in each round, as the list moves up. The third handset has slot 2, so
  // two rounds make it the first.
  for (int earlier = 0; earlier < own_slot; ++earlier) {
    if (const Ppid obstacle = ReleaseFirst(line_id, kHsDeassignByCoexistTimer)) return obstacle;
  }
  return 0;
}

// Sets one side of the link and leaves the line's list alone. A `line` of 0 removes the link.
bool db_set_LinkedUser(UserId user, UserId line) {
  if (!FindUser(user) || line < 0 || line > kMaxUsers || line == user) return false;
  Change change;
  change.Edit(user).linked_user = line;
  return Commit(std::move(change));
}

bool db_add_SharedNumber(UserId line, std::string_view number) {
  // An empty number would look like a free slot to CountOf.
  if (!FindUser(line) || number.empty()) return false;
  Change change;
  User& user = change.Edit(line);
  const int slot = CountOf(user.shared_numbers);
  if (slot == std::ssize(user.shared_numbers)) return false;
  user.shared_numbers[slot] = number;
  // `user` is the edited copy inside `change`, so a number that is too long or has control
  // characters is refused before anything is stored.
  return Validate(user) == DbStatus::kOk && Commit(std::move(change));
}
