/*
 * Sends EMD requests in the name of a scripted service and picks the answers out of the queue of
 * signals which that service has received. The origin stamped on each request is what an answer is
 * later matched against, so several clients can share one queue.
 */
#include "tests/support/emd_client.h"

#include "lib/qsf/text.h"

namespace test {

EmdClient::EmdClient(Neighbour& service, uint8_t port)
    : service_(service),
      origin_{.process = APP_EMD_PROCESS_ID,
              .shelf = kMasterShelf,
              .card_type = 0,
              .card = 0,
              .port = port,
              .interface = 0} {}

void EmdClient::Send(ProcessId to, SubEvent via, EmdEvent event, EmdSubEvent sub_event,
                     ByteView payload) const {
  Signal request = NewEmdSignal(event, sub_event, payload);
  SetOrigin(request, origin_);
  service_.Send(std::move(request), to, APP_EMD_PRIMITIVE, via);
}

std::optional<Bytes> EmdClient::Take(EmdEvent event, EmdSubEvent sub_event) {
  SignalQueue& received = service_.received();
  for (auto signal = received.begin(); signal != received.end(); ++signal) {
    // Signals that are empty, of another kind or meant for another client are passed over and stay
    // in the queue.
    if (!*signal || signal->event() != APP_EMD_PRIMITIVE || !IsForMe(GetOrigin(*signal))) continue;
    const auto message = ParseEmd(signal->payload());
    if (!message || message->event != event || message->sub_event != sub_event) continue;
    // Copied out before the erase, which destroys the signal.
    Bytes payload = wire::ToBytes(message->payload);
    received.erase(signal);
    return payload;
  }
  return std::nullopt;
}

Bytes EmdClient::Ask(ProcessId to, SubEvent via, EmdEvent event, EmdSubEvent sub_event, ByteView payload) {
  Send(to, via, event, sub_event, payload);
  // Take does not wait, so the answer must be in the queue by the time Send returns.
  const auto answer = Take(event, sub_event + 1);
  EXPECT_TRUE(answer) << Format("No answer to the EMD request 0x%02X/0x%02X", event, sub_event);
  return answer.value_or(Bytes{});
}

bool EmdClient::IsForMe(const EmdOrigin& addressee) const {
  if (addressee.process == 0 || addressee.process == kUnset) return true;
  EmdOrigin compared = addressee;
  // The interface is left out of the comparison; a different port, say 2 where this client has 1,
  // still rules the message out.
  compared.interface = origin_.interface;
  return compared == origin_;
}

}  // namespace test
