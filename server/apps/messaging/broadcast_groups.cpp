// The broadcast groups that each handset holds in its NV data. They are read in the background, a handset at
// a time and spread out, and the last answer of each handset is kept for those who ask (the reports).
#include <algorithm>
#include <array>

#include "lib/qsf/log.h"
#include "lib/wire/writer.h"
#include "proto/emd/msf.h"
#include "server/apps/apps.h"
#include "server/apps/messaging/broadcast.h"
#include "server/apps/messaging/handset/elements.h"
#include "server/core/trace.h"
#include "server/db/db.h"

namespace app_ss {
namespace {

constexpr size_t kMaxGroupOctets = 32;
constexpr Octets<4> kReadAllGroups{8, 6, 0, 0};
constexpr Octets<4> kAnswerHead{9, 6, 0xFF, 0xFF};
constexpr size_t kAnswerHeadLength = 4;
constexpr int kVisitsPerStep = 20;
constexpr int kVisitsPerStepLarge = 40;  // above 750 handsets
constexpr Ppid kLargeSystem = 750;

struct BroadcastGroupRecord {
  uint8_t refresh_countdown = 0;  // visits to skip before the next read; 0: stale
  uint8_t ask_counter = 0;        // visits on which the handset could be asked since it last answered
  uint8_t length = 0;
  std::array<uint8_t, kMaxGroupOctets> data{};
};

BroadcastGroupRecord& record(Ppid ppid) {
  static std::array<BroadcastGroupRecord, kMaxPpid + 1> records{};
  return records[std::min<Ppid>(ppid, kMaxPpid)];
}

bool HasPartNo(Ppid ppid) {
  const auto part = db_get_device_SwPartNo(ppid);
  return part && (*part)[0] != 0xFF;
}

// A handset that never answers is asked on its first visits, then on every sixth.
bool MayAsk(Ppid ppid) {
  BroadcastGroupRecord& r = record(ppid);
  ++r.ask_counter;
  return r.ask_counter <= ppid % 3 + 3 || r.ask_counter % 6 == ppid % 4 + 3;
}

SsInstance* OpenDialogue(const std::string& local_no) {
  const Signal request = NewEmdSignal(MsfEvent, MSF_NV_DATA_req);
  SsInstance* instance =
      CreateFAppSsInstance(request, true, Pmid{0xFF, 0xFF, 0xFF}, local_no, SsDirection::kToHandset);
  if (!instance) {
    if (IsMsfTraceEnabled()) {
      TracePrint(5, "", "Read broadcast group numbers in PP - failed on DN : %s, (InstanceData %p) \n",
                 local_no.c_str(), static_cast<void*>(nullptr));
    }
    return nullptr;
  }
  SendSsSetupPrim(instance->pmid, 0);
  return instance;
}

}  // namespace

bool AskPpForBroadcastNo(SsInstance* instance, Ppid ppid) {
  BroadcastGroupRecord& r = record(ppid);
  if (r.refresh_countdown != 0) {
    --r.refresh_countdown;
    return false;
  }
  const DbText local_no = db_get_LocalNo_PPID(ppid);
  if (!local_no) {
    if (IsMsfTraceEnabled()) TracePrint(5, "", "No valid LocalNumber for ppid %d \n", ppid);
    return false;
  }
  if (local_no.empty() || local_no.starts_with("NOT")) {
    if (IsMsfTraceEnabled()) TracePrint(5, "", "No valid DN for PP with ppid %d \n", ppid);
    return false;
  }
  const Barring barring = db_get_Disabled_PPID(ppid);
  if (barring != Barring::kAllowed && barring != Barring::kOutgoingBlocked) {
    if (IsMsfTraceEnabled()) TracePrint(5, "", "Calls not allowed on ppid %d \n", ppid);
    return false;
  }
  if (!db_is_not_listed_handset(ppid)) {
    if (IsMsfTraceEnabled()) TracePrint(5, "", "Don't ask a okni handset (ppid %d) \n", ppid);
    return false;
  }
  if (!HasPartNo(ppid)) {
    if (IsMsfTraceEnabled())
      TracePrint(5, "", "No firmware part number received from ppid %d, so don't ask \n", ppid);
    return false;
  }
  if (!MayAsk(ppid)) return false;
  const bool opened = instance == nullptr;
  if (opened && !(instance = OpenDialogue(local_no.str()))) return false;
  if (!SendNvmEditDataFacility(*instance, kReadAllGroups)) {
    if (IsMsfTraceEnabled()) TracePrint(5, "p", ppid, "Can NOT read broadcast group numbers in PP \n");
    if (opened) ReleaseFAppSsInstance(instance);
    return false;
  }
  instance->state = SsState::IncPending;
  instance->nv_data_pending = true;
  StartSsTimer(*instance, kMsgTimer, kMsgTime);
  TracePrint(3, "p", ppid, "Request reading broadcast group numbers in PP \n");
  return true;
}

Ppid BroadcastNoPollStep(Ppid cursor) {
  const Ppid highest = db_get_highest_PPID();
  const int visits = highest > kLargeSystem ? kVisitsPerStepLarge : kVisitsPerStep;
  for (int visit = 0; visit < visits; ++visit) {
    if (cursor > highest) cursor = 1;
    if (!HasPartNo(cursor)) {
      if (IsMsfTraceEnabled()) {
        TracePrint(5, "",
                   "Do not ask PP %d/%04X for Broadcast Group no. We don't have firmware part number\n",
                   cursor, cursor);
      }
    } else if (is_phone_in_ss_call(PpidToPmid(cursor))) {
      if (IsMsfTraceEnabled()) {
        TracePrint(5, "p", cursor, "Not asking PP for Broadcast Group no. App SS instance exist, so wait\n");
      }
    } else if (AskPpForBroadcastNo(nullptr, cursor)) {
      if (IsMsfTraceEnabled()) TracePrint(5, "p", cursor, "Asking PP for Broadcast Group no. \n");
      const Ppid next = static_cast<Ppid>(cursor + 1);
      return next > highest ? 1 : next;
    }
    ++cursor;
  }
  return cursor > highest ? 1 : cursor;
}

void StoreBroadcastNo(Ppid ppid, ByteView answer) {
  if (ppid > kMaxPpid || answer.size() <= kAnswerHeadLength) return;
  const Ppid highest = db_get_highest_PPID();
  BroadcastGroupRecord& r = record(ppid);
  r.refresh_countdown = highest <= 99 ? 255 : highest <= 499 ? 63 : 7;
  r.length = static_cast<uint8_t>(std::min(answer.size() - kAnswerHeadLength, kMaxGroupOctets));
  std::copy_n(answer.begin() + kAnswerHeadLength, r.length, r.data.begin());
  r.ask_counter = 0;
}

void send_saved_broadcast_no(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const std::string_view local_no = in.text();
  const Ppid ppid = db_get_PPID_by_LocalNo(local_no);
  if (ppid == 0 || ppid > kMaxPpid) {
    LogMessage(kLogError, "%s - Invalid PPID.", __func__);
    return;
  }
  const BroadcastGroupRecord& r = record(ppid);
  if (r.refresh_countdown == 0) {
    if (IsMsfTraceEnabled()) TracePrint(5, "", "No valid broadcast group no info for handset\n");
    return;
  }
  const ByteView groups{r.data.data(), r.length};
  wire::Writer payload;
  payload.text(local_no).bytes(kAnswerHead).bytes(groups);
  Signal answer = NewEmdSignal(MsfEvent, INTERN_NV_PP_DATA_cfm, payload.view());
  SetOrigin(answer, request.origin);
  SetPpAddress(answer.header(), PpidToPmid(ppid));
  SendSignal(std::move(answer), APP_EMD_PROCESS_ID, APP_EMD_PRIMITIVE, EMD_FROM_APP_SS);
  if (!IsMsfTraceEnabled()) return;
  std::string line = "INTERN_NV_PP_DATA_cfm: ";
  for (const uint8_t octet : kAnswerHead) line += " " + std::to_string(octet);
  line += " data: ";
  for (const uint8_t octet : groups) line += " " + std::to_string(octet);
  TracePrint(5, "", "%s\n", line.c_str());
}

}  // namespace app_ss
