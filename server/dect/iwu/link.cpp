#include "server/dect/iwu/link.h"

#include <unordered_map>

#include "proto/signal/pp_rfp_status.h"
#include "server/db/db.h"
#include "server/dect/hl_me/hl_me.h"
#include "server/dect/iwu/iwu.h"
#include "server/dect/iwu/services.h"
#include "server/rfp/rfp.h"

namespace dect {
namespace {

// A page may be lost on its way. All of them take less time than messaging waits for an answer.
constexpr int kPages = 5;
constexpr std::chrono::milliseconds kPageInterval = 1600ms;

// The SIP process does not give back the reservation of every call that fails before its set-up.
constexpr std::chrono::milliseconds kReservationTime = 30s;

std::unordered_map<Ppid, Link> links;

bool IsNeeded(const Link& link) {
  return link.reserved || link.call != CallPhase::kNone || link.dialogue || !link.waiting.empty();
}

uint8_t ReasonOfSilence(Ppid ppid) {
  const PpActivity latest = db_get_device_activity(ppid).activity;
  const bool detached = latest == PpActivity::kDetached || latest == PpActivity::kSwitchedOff;
  return detached ? kReleaseUserDetached : kReleaseUserNotInRange;
}

// Also one that is taken for detached is paged: it may have come back unheard.
void Page(Link& link) {
  if (!db_is_subscribed(link.ppid)) return FailLink(link, kReleaseUserDetached);
  if (link.pages++ == kPages) return FailLink(link, ReasonOfSilence(link.ppid));
  SendPage(link.ppid);
  link.page_timer = NewTimeout([&link] { Page(link); }, kPageInterval);
}

void AnswerReservation(const Link& link, ByteView answer) {
  SendToApplication(APP_CC_PROCESS_ID, link.ppid, LCE_PRIMITIVE, LCE_RESOURCE_RESERVE_cfm, answer);
}

void GrantReservation(Link& link) {
  AnswerReservation(link, kLinkReserved);
  link.reservation_timer = NewTimeout(
      [&link] {
        LoseReservation(link);
        TendLink(link);
      },
      kReservationTime);
}

}  // namespace

Link* FindLink(Ppid ppid) {
  const auto found = links.find(ppid);
  return found == links.end() ? nullptr : &found->second;
}

Link& GetLink(Ppid ppid) {
  Link& link = links[ppid];
  link.ppid = ppid;
  return link;
}

void TendLink(Link& link) {
  if (!IsNeeded(link)) {
    if (link.mac) ReleaseConnection(*link.mac);
    links.erase(Ppid{link.ppid});
  } else if (!link.mac && link.pages == 0) {
    Page(link);
  }
}

void ForgetLinks() { links.clear(); }

void SendToHandset(Link& link, uint8_t code, ByteView payload) {
  if (link.mac) return SendMessage(*link.mac, code, payload);
  link.waiting.push_back({code, wire::ToBytes(payload)});
}

void SendToApplication(ProcessId to, Ppid ppid, Event event, SubEvent primitive, ByteView payload) {
  const ProcessScope scope{IWU_PROCESS_ID};
  Signal signal = NewSignal(payload);
  SetPpAddress(signal.header(), PpidToPmid(ppid));
  SetTracePmid(signal.header(), PpidToPmid(ppid));
  SendSignal(std::move(signal), to, event, primitive);
}

void ReportBaseStation(const Link& link, ProcessId to) {
  if (!link.mac) return;
  const ProcessScope scope{HL_ME_PROCESS_ID};
  auto ind = NewSignal<HlMePpRfpStatusInd>();
  SetPpAddress(ind->header, PpidToPmid(link.ppid));
  ind->old_rfp = link.mac->rfp;
  ind->old_channel = link.mac->mcei;
  ind->status = PpRfpStatus::kConnected;
  SendSignal(std::move(ind), to);
  NoteRfpCallActive(link.mac->rfp, PpidToPmid(link.ppid));
}

void FailLink(Link& link, uint8_t reason) {
  if (link.reserved && !link.mac) {
    AnswerReservation(link, reason == kReleaseUserDetached ? kLinkRefusedDetached : kLinkRefused);
    link.reserved = false;
  }
  LoseReservation(link);
  FailCall(link, reason);
  FailDialogue(link, reason);
  link.waiting.clear();
  TendLink(link);
}

void LoseReservation(Link& link) {
  if (std::exchange(link.reserved, false))
    SendToApplication(APP_CC_PROCESS_ID, link.ppid, LCE_PRIMITIVE, LCE_LINK_RELEASE_ind);
}

void OnLinkRequest(const Signal& signal) {
  const bool reserve = signal.sub_event() == LCE_RESOURCE_RESERVE_req;
  if (!reserve && signal.sub_event() != LCE_LINK_RELEASE_req)
    return LogSignalError(signal, "Unknown sub event");
  const Ppid ppid = PmidToPpid(GetPpAddress(signal.header()));
  if (!reserve && !FindLink(ppid)) return;
  Link& link = GetLink(ppid);
  link.reserved = reserve;
  DeleteTimer(link.reservation_timer);
  if (reserve && link.mac) GrantReservation(link);
  TendLink(link);
}

// There is no handover: a handset that connects again has lost its earlier connection.
void OnConnection(const Peer& peer) {
  if (peer.ppid == kNoPpid) return;
  if (Link* earlier = FindLink(peer.ppid); earlier && earlier->mac)
    FailLink(*earlier, kReleaseUserNotInRange);
  ReportPpFound(peer.ppid, peer.mac.rfp);

  Link& link = GetLink(peer.ppid);
  link.mac = peer.mac;
  DeleteTimer(link.page_timer);
  if (link.reserved) GrantReservation(link);
  if (link.call != CallPhase::kNone) OnCallHasConnection(link);
  if (link.dialogue) ReportBaseStation(link, APP_SS_PROCESS_ID);
  if (link.waiting.empty()) return;
  for (const auto& message : std::exchange(link.waiting, {}))
    SendToHandset(link, message.code, message.payload);
  TendLink(link);
}

void ReleaseIfUnused(const Peer& peer) {
  Link* link = FindLink(peer.ppid);
  link ? TendLink(*link) : ReleaseConnection(peer.mac);
}

bool OnConnectionLost(const Peer& peer) {
  Link* link = FindLink(peer.ppid);
  if (!link) return false;
  const bool in_call = link->call == CallPhase::kUp;
  FailLink(*link, kReleaseUserNotInRange);
  return in_call;
}

}  // namespace dect
