#include "qif/timeslot/handsets.h"

#include <cstdio>

#include "qif/timeslot/process.h"
#include "qif/timeslot/switch.h"

namespace timeslot {
namespace {

constexpr char kDispatcher[] = "HandleMediaEvents";
constexpr int kTraceLevel = 5;
constexpr uint16_t kMaxBank = 15;

using Address = std::optional<TsiAddress>;

struct TsiPpRecord {
  Address own;
  Address other;
  Ppid other_ppid = kNoPpid;   // in a call between two handsets
  Address listen;              // set in the handset that listens in, not in the one that is listened to
  Ppid listen_ppid = kNoPpid;  // each of those two names the other
};

std::array<TsiPpRecord, kMaxPpid + 1> handsets;

TsiPpRecord* Find(Ppid ppid) { return ppid <= kMaxPpid ? &handsets[ppid] : nullptr; }

// `role` is such as "mute pp ", for the log line about an invalid number.
TsiPpRecord* Require(Ppid ppid, const char* role, const char* caller = kDispatcher) {
  TsiPpRecord* const handset = Find(ppid);
  if (!handset) LogMessage(kLogError, "%s - Invalid %sppid: %d", caller, role, ppid);
  return handset;
}

bool CanConnect(const Address& own, const Address& other) { return own && other && other->bank <= kMaxBank; }

void SwitchPp(Ppid ppid) {
  const TsiPpRecord& handset = handsets[ppid];
  if (CanConnect(handset.own, handset.other)) return ConnectBothWays(*handset.own, *handset.other);
  SendTsiTrace(kTraceLevel, ppid, "incomplete normal switching parameters\n");
}

void SwitchListeningPp(Ppid ppid) {
  const TsiPpRecord& handset = handsets[ppid];
  if (CanConnect(handset.own, handset.listen)) return ConnectOneWay(*handset.own, *handset.listen);
  SendTsiTrace(kTraceLevel, ppid, "incomplete listen in switching parameters\n");
}

void OnMutePp(const TsiMutePpReq& request) {
  TsiPpRecord* const handset = Require(request.ppid, "mute pp ");
  if (!handset) return;
  if (request.clear) {
    if (TsiPpRecord* const partner = Find(handset->listen_ppid)) partner->listen_ppid = kNoPpid;
    *handset = {};
  }
  if (const Address address = AddressOfHandset(request.rfp, request.channel, request.lid))
    MuteTsiSlot(*address);
}

void OnMuteChannel(const TsiMuteChannelReq& request) {
  if (const Address address = AddressOfLid(request.lid)) MuteTsiSlot(*address);
}

void OnPp2Pp(const TsiPp2PpReq& request) {
  TsiPpRecord* const handset = Require(request.ppid, "pp2pp con own ");
  if (!handset) return;
  handset->other_ppid = request.other_ppid;
  handset->other.reset();
}

void OnListenIn(const TsiListenInReq& request) {
  TsiPpRecord* const listener = Require(request.ppid, "pp2pp listenin own ");
  TsiPpRecord* const listened = listener ? Require(request.listened_ppid, "pp2pp listenin other ") : nullptr;
  if (!listened) return;
  listener->other.reset();
  listened->listen_ppid = request.ppid;
  listened->listen.reset();
  listener->listen_ppid = request.listened_ppid;
  listener->listen = listened->own;
  SwitchListeningPp(request.ppid);
}

// The channel that the request names or else, once it has one, that of the other handset.
Address StreamFor(const TsiPpRecord& handset, TsiLid other_lid) {
  if (other_lid != kNoTsiLid || handset.other_ppid == kNoPpid) return AddressOfLid(other_lid);
  const TsiPpRecord* const partner = Require(handset.other_ppid, "switching other ");
  return partner ? partner->own : std::nullopt;
}

void FollowWithListenIn(Ppid ppid) {
  const TsiPpRecord& handset = handsets[ppid];
  if (handset.listen_ppid == kNoPpid) return;
  if (handset.listen) return SwitchListeningPp(ppid);
  TsiPpRecord* const listener = Require(handset.listen_ppid, "switching listenin ");
  if (!listener) return;
  listener->listen = handset.own;
  SwitchListeningPp(handset.listen_ppid);
}

void OnSwitch(const TsiSwitchReq& request) {
  TsiPpRecord* const handset = Require(request.ppid, "switching ");
  if (!handset) return;
  handset->own = AddressOfHandset(request.rfp, request.channel, request.own_lid);
  if (const Address other = StreamFor(*handset, request.other_lid)) {
    handset->other = other;
    SwitchPp(request.ppid);
  }
  FollowWithListenIn(request.ppid);
}

Address Checked(Address address, const char* caller, const char* name) {
  if (!address) LogMessage(kLogError, "%s - Invalid %s", caller, name);
  return address;
}

Address OtherPartyOf(const TsiPpRecord& handset, const char* caller) {
  if (handset.other) return handset.other;
  if (const TsiPpRecord* const partner = Find(handset.other_ppid))
    return Checked(partner->own, caller, "other ppid own stream");
  LogMessage(kLogInfo, "%s - No other ppid found", caller);
  return std::nullopt;
}

bool HandleMrStartHandoverReq(const MrStartHandoverReq& request) {
  TsiPpRecord* const handset = Require(request.ppid, "", __func__);
  if (!handset) return false;
  if (request.rfp >= kRfpCount || request.next_rfp >= kRfpCount) {
    LogMessage(kLogError, "%s - Invalid RfpNo: %d or NextRfpNo: %d ", __func__, request.rfp.value(),
               request.next_rfp.value());
    return false;
  }
  const Address current =
      Checked(AddressOfHandset(request.rfp, request.channel, request.lid), __func__, "LanRfpLid");
  if (!current) return false;
  handset->own = current;
  const Address next = Checked(AddressOfHandset(request.next_rfp, request.next_channel, request.next_lid),
                               __func__, "NextLanRfpLid");
  const Address other = next ? OtherPartyOf(*handset, __func__) : std::nullopt;
  return other && StartHandoverDetection(static_cast<uint16_t>(request.type), *current, *next, *other);
}

void OnStartHandover(const MrStartHandoverReq& request) {
  auto cfm = NewSignal<MrStartHandoverCfm>();
  cfm->header.DstShelfNo = kMasterShelf;
  cfm->header.OrgSrcProcessId = QAP_IF_TSI_PROCESS_ID;
  cfm->context = request.context;
  cfm->started = HandleMrStartHandoverReq(request);
  QifClientSend(std::move(cfm), HL_ME_PROCESS_ID);
}

void HandleMrEndHandoverReq(const MrEndHandoverReq& request) {
  TsiPpRecord* const handset = Require(request.ppid, "", __func__);
  if (!handset) return;
  if (request.next_rfp >= kRfpCount)
    return LogMessage(kLogError, "%s - Invalid NextRfpNo: %d ", __func__, request.next_rfp.value());
  const Address next = Checked(AddressOfHandset(request.next_rfp, request.next_channel, request.next_lid),
                               __func__, "NextLanRfpLid");
  if (!next) return;
  if (request.proceed) {
    handset->own = next;
    if (TsiPpRecord* const partner = Find(handset->other_ppid)) partner->other = next;
  }
  EndHandoverDetection(*next, request.proceed != 0);
}

template <SignalLayout Request>
void Serve(const Signal& signal, void (*handler)(const Request&)) {
  if (const auto* request = signal.As<Request>()) handler(*request);
}

}  // namespace

void HandleMediaEvents(const Signal& signal) {
  // clang-format off
  switch (signal.sub_event()) {
    case TSI_MUTE_PP_req:       return Serve(signal, OnMutePp);
    case TSI_MUTE_CHANNEL_req:  return Serve(signal, OnMuteChannel);
    case TSI_PP2PP_req:         return Serve(signal, OnPp2Pp);
    case TSI_LISTEN_IN_req:     return Serve(signal, OnListenIn);
    case TSI_SWITCH_req:        return Serve(signal, OnSwitch);
    case MR_START_HANDOVER_req: return Serve(signal, OnStartHandover);
    case MR_END_HANDOVER_req:   return Serve(signal, HandleMrEndHandoverReq);
    default:                    printf("HandleMediaEvents - unknown subevent=%d \n", signal.sub_event());
  }
  // clang-format on
}

void ForgetHandsets() { handsets.fill({}); }

}  // namespace timeslot
