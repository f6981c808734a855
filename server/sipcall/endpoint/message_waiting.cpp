// The subscription that an endpoint holds for its voice mailbox (RFC 3842).
#include "lib/qsf/log.h"
#include "server/sip/config.h"
#include "server/sip/transaction/requests.h"
#include "server/sipcall/endpoint/endpoint.h"

namespace sip {
namespace {

constexpr std::chrono::seconds kRefreshMargin = 10s;

void SubscribeAfter(SipEndpoint& endpoint, std::chrono::seconds delay) {
  Timer& timer = endpoint.mwi_holder->subscription.refresh_timer;
  if (!timer) timer = NewSipTimer(kMwiTimer, endpoint.user_id);
  StartTimer(timer, std::max(delay, std::chrono::seconds{1}));
}

}  // namespace

void SipEndpointMwiStart(SipEndpoint& endpoint) {
  if (!endpoint.mwi_holder) endpoint.mwi_holder = std::make_unique<SipSubscriptionHolder>();
  if (Config().mwi_subscribe) SipEndpointMwiSubscribe(endpoint);
}

void SipEndpointMwiSubscribe(SipEndpoint& endpoint) {
  if (!endpoint.mwi_holder || SipEndpointIsDeleted(endpoint)) return;
  SendSubscribe(endpoint, {.dialog = endpoint.mwi_holder->subscription.dialog.get(),
                           .event = kMwiEvent,
                           .expiry = Config().mwi_expire});
}

void SipEndpointMwiStartRefreshTimer(SipEndpoint& endpoint, std::chrono::seconds granted) {
  SubscribeAfter(endpoint, Config().mwi_expire < granted ? Config().mwi_expire : granted - kRefreshMargin);
}

void SipEndpointMwiStartRetryTimer(SipEndpoint& endpoint) { SubscribeAfter(endpoint, Config().mwi_expire); }

void SipEndpointRecvMwi(SipEndpoint& endpoint, const MessageSummary& summary) {
  LogMessage(kLogDebug, "MWI received: status=%u unread=%u read=%u", summary.waiting ? 1U : 0U,
             summary.new_count, summary.old_count);
  if (!endpoint.mwi_holder || endpoint.mwi_holder->summary == summary) return;
  endpoint.mwi_holder->summary = summary;
  SipEndpointSendMwiText(endpoint);
}

void SipEndpointRecvCheckSync() {
  SendSignal(NewSignal(), PROVISIONING_PROCESS_ID, PROVISIONING_PRIMITIVE, PROVISIONING_CHECK_SYNC_ind);
}

}  // namespace sip
