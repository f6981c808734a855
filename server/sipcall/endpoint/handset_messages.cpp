// The texts and states that an endpoint sends its handset of its own accord.
#include "server/sipcall/endpoint/handset_messages.h"

#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "lib/wire/writer.h"
#include "proto/signal/app_ss.h"
#include "server/apps/apps.h"
#include "server/core/text.h"
#include "server/db/db.h"
#include "server/sip/config.h"
#include "server/sip/transaction/responses.h"
#include "server/sipcall/call/events.h"

namespace sip {
namespace {

using std::chrono::milliseconds;

constexpr int kMaxOutstanding = 9;
constexpr milliseconds kQuickRetry = 1s;
constexpr milliseconds kSlowRetry = 40s;
constexpr milliseconds kLongestRetry = 5120s;
constexpr size_t kMaxStatusText = 24;

// Release reasons of the messaging service.
constexpr uint8_t kDelivered = 0;
constexpr uint8_t kAlsoDelivered = 0xEF;
constexpr uint8_t kTryAgainSoon = 4;

constexpr Octets<8> kMwiOn{0, 0, 0xA0, 0, 0, 0, 0, 0};
constexpr Octets<8> kMwiOff{0, 0, 0x80, 0, 0, 0, 0, 1};

// Bits of the handset's two capability bytes.
constexpr uint8_t kShowsPresence = 0xFC;
constexpr uint8_t kTakesDialMask = 0x01;

int outstanding_count = 0;  // in the whole system, of the kinds in kKinds

template <typename Request>
void SendViaRelay(const SipEndpoint& endpoint, SignalOf<Request> request) {
  SetPpAddress(request.header(), PpidToPmid(endpoint.ppid));
  SendSignal(std::move(request), DIST_PROCESS_ID);
}

bool TakesMwi(const SipEndpoint& endpoint) {
  return endpoint.mwi_holder && (db_is_native_device(endpoint.ppid) || db_is_EMC905_device(endpoint.ppid));
}

void SendMwi(const SipEndpoint& endpoint) {
  const MessageSummary& summary = endpoint.mwi_holder->summary;
  if (!db_is_native_device(endpoint.ppid)) {
    auto request = NewSignal<MsfMwiReq>();
    request->count = summary.waiting ? std::max(summary.new_count, 1U) : 0;
    return SendViaRelay(endpoint, std::move(request));
  }
  if (!summary.waiting) return SendMsfSetupReq(endpoint.ppid, kMwiOff, " ");
  std::string text = Config().status_texts.voicemail;
  if (summary.new_count != 0 || summary.old_count != 0)
    text += Format("\r\n(%u / %u)", summary.new_count, summary.old_count);
  SendMsfSetupReq(endpoint.ppid, kMwiOn, Utf8ToDectString(text));
}

bool TakesStatusText(const SipEndpoint& endpoint) { return db_is_native_device(endpoint.ppid); }

void SendStatusText(const SipEndpoint& endpoint) {
  std::string text;
  if (endpoint.call_forward_mode == CallForwardMode::kVoicemail) {
    text = "(CFM) ";
  } else if (endpoint.call_forward_mode == CallForwardMode::kUnconditional ||
             !SipEndpointGetCallForwardNumber(endpoint).empty()) {
    text = "(CFU) ";
  }
  text += SipEndpointGetStandbyText(endpoint);
  SendMsfStandbyTxtReq(endpoint.ppid, text.substr(0, kMaxStatusText));
}

bool TakesPresence(const SipEndpoint& endpoint) {
  return endpoint.lync_presence && db_get_device_Capabilities(endpoint.ppid)[0] & kShowsPresence;
}

// 1 to 5: available, idle, busy, do not disturb, be right back. 6 is all else.
uint32_t PresenceClass(int availability) {
  constexpr int kBounds[] = {3000, 4500, 6000, 9000, 12000, 15000};
  const auto passed =
      std::upper_bound(std::begin(kBounds), std::end(kBounds), availability) - std::begin(kBounds);
  return passed == 0 ? std::size(kBounds) : passed;
}

void SendPresence(const SipEndpoint& endpoint) {
  const LyncPresence& presence = *endpoint.lync_presence;
  auto request = NewSignal<MsfNgPresenceReq>();
  request->mode = presence.automatic ? MsfNgPresenceReq::kAutomatic : MsfNgPresenceReq::kManual;
  request->presence = PresenceClass(presence.user < 1 ? presence.user_timed : presence.user);
  SendViaRelay(endpoint, std::move(request));
}

bool TakesDialMask(const SipEndpoint& endpoint) {
  return db_get_device_Capabilities(endpoint.ppid)[1] & kTakesDialMask;
}

void SendDialMask(const SipEndpoint& endpoint) {
  SendViaRelay(endpoint, NewSignal<MsfNgEmergencyDialMaskReq>(
                             wire::Writer{}.text(endpoint.emergency_dial_mask).view()));
}

struct Kind {
  HandsetMessageKind kind;
  bool (*applies)(const SipEndpoint&);
  void (*send)(const SipEndpoint&);
};

// In the order in which they are retried.
// clang-format off
constexpr Kind kKinds[] = {
    {kMessageWaiting,    TakesMwi,        SendMwi},
    {kStatusText,        TakesStatusText, SendStatusText},
    {kPresence,          TakesPresence,   SendPresence},
    {kEmergencyDialMask, TakesDialMask,   SendDialMask},
};
// clang-format on

const Kind* FindKind(HandsetMessageKind kind) {
  for (const Kind& row : kKinds) {
    if (row.kind == kind) return &row;
  }
  return nullptr;
}

bool MaySend(const SipEndpoint& endpoint) {
  return endpoint.handset_messages.outstanding == kNoHandsetMessage && outstanding_count < kMaxOutstanding;
}

void RetryAfter(SipEndpoint& endpoint, milliseconds delay) {
  Timer& timer = endpoint.handset_messages.retry_timer;
  if (!timer) timer = NewSipTimer(kHandsetMessageTimer, endpoint.user_id);
  StartTimer(timer, delay);
}

void Send(SipEndpoint& endpoint, HandsetMessageKind kind) {
  HandsetMessages& messages = endpoint.handset_messages;
  const Kind& row = *FindKind(kind);
  messages.pending[kind] = row.applies(endpoint);
  if (!messages.pending[kind]) return;
  if (!MaySend(endpoint)) {
    if (!messages.retry_timer) RetryAfter(endpoint, kSlowRetry);
    if (!IsTimerRunning(messages.retry_timer)) StartTimer(messages.retry_timer);
    return;
  }
  row.send(endpoint);
  ++outstanding_count;
  messages.pending[kind] = false;
  messages.outstanding = kind;
}

// Returns the kind that was outstanding. A MESSAGE that waits for it is answered with `code`.
HandsetMessageKind EndOutstanding(HandsetMessages& messages, int code) {
  const HandsetMessageKind kind = std::exchange(messages.outstanding, kNoHandsetMessage);
  if (FindKind(kind)) {
    if (outstanding_count == 0) LogMessage(kLogError, "MSF pending is zero when not expected");
    if (outstanding_count > 0) --outstanding_count;
  }
  if (const TransactionId waiting = std::exchange(messages.message_transaction, kNoTransaction))
    SendResponse(waiting, nullptr, code);
  return kind;
}

void BackOff(SipEndpoint& endpoint, uint8_t reason) {
  Timer& timer = endpoint.handset_messages.retry_timer;
  if (!timer) return RetryAfter(endpoint, reason == kTryAgainSoon ? kQuickRetry : kSlowRetry);
  if (GetTimerValue(timer) < kLongestRetry) return RetryAfter(endpoint, 2 * GetTimerValue(timer));
  LogMessage(kLogDebug, "Failed to send MSF for user %s", SipEndpointGetUserName(endpoint).c_str());
  DeleteTimer(timer);
}

}  // namespace

void SipEndpointSendStatusText(SipEndpoint& endpoint) { Send(endpoint, kStatusText); }

void SipEndpointSendMwiText(SipEndpoint& endpoint) { Send(endpoint, kMessageWaiting); }

void SipEndpointSendPresence(SipEndpoint& endpoint) { Send(endpoint, kPresence); }

void SipEndpointSendEmergencyDialMask(SipEndpoint& endpoint) { Send(endpoint, kEmergencyDialMask); }

void SipEndpointHandsetMsgTimer(SipEndpoint& endpoint) {
  HandsetMessages& messages = endpoint.handset_messages;
  if (!MaySend(endpoint)) return StartTimer(messages.retry_timer);
  for (const Kind& row : kKinds) {
    if (messages.pending[row.kind] && MaySend(endpoint)) Send(endpoint, row.kind);
  }
}

void SipEndpointRecvMsfCfm(SipEndpoint& endpoint, const Signal& release_ind) {
  const auto* ind = release_ind.As<MsfReleaseInd>();
  if (!ind) return;
  HandsetMessages& messages = endpoint.handset_messages;
  const bool delivered = ind->reason == kDelivered || ind->reason == kAlsoDelivered ||
                         (messages.outstanding == kMessageWaiting && db_is_EMC905_device(endpoint.ppid));
  const HandsetMessageKind kind = EndOutstanding(messages, delivered ? SIP_OK : SIP_TEMPORARILY_UNAVAILABLE);

  SipCall* call = endpoint.active_call;
  if (kind == kFacPrompt && call && call->fac_state == FacState::kPrompted)
    CUCMFACNotifyDigits(endpoint, *call, 0);
  if (!FindKind(kind)) return;
  if (!delivered) {
    messages.pending[kind] = true;
    return BackOff(endpoint, ind->reason);
  }
  if (messages.pending.none()) return DeleteTimer(messages.retry_timer);
  RetryAfter(endpoint, kQuickRetry);
}

void SipEndpointDropHandsetMessage(SipEndpoint& endpoint) {
  EndOutstanding(endpoint.handset_messages, SIP_TEMPORARILY_UNAVAILABLE);
}

}  // namespace sip
