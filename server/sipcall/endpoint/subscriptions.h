// An endpoint's event subscriptions: the one it holds for message waiting, and those it serves for dialog
// state (RFC 4235) and key presses (KPML, RFC 4730).
#pragma once

#include "server/sip/basics.h"
#include "server/sip/message.h"

namespace sip {

inline constexpr char kMwiEvent[] = "message-summary";

// One that we hold as subscriber.
struct SipSubscription {
  Dialog dialog;  // none until the first 2xx
  Timer refresh_timer;
};

struct MessageSummary {
  bool waiting = false;
  unsigned new_count = 0;
  unsigned old_count = 0;

  bool operator==(const MessageSummary&) const = default;
};

struct SipSubscriptionHolder {
  SipSubscription subscription;
  MessageSummary summary;
};

void SipEndpointMwiStart(SipEndpoint& endpoint);
void SipEndpointMwiSubscribe(SipEndpoint& endpoint);
void SipEndpointMwiStartRefreshTimer(SipEndpoint& endpoint, std::chrono::seconds granted);
void SipEndpointMwiStartRetryTimer(SipEndpoint& endpoint);
void SipEndpointRecvMwi(SipEndpoint& endpoint, const MessageSummary& summary);
void SipEndpointRecvCheckSync();

struct KpmlRequest {
  bool first_notify = true;  // the next NOTIFY only confirms the subscription
  bool suppressed = false;
  bool forced_flush = false;
  std::optional<std::string> critical_digit_timer;
  std::optional<std::string> extra_digit_timer;
  std::optional<std::string> inter_digit_timer;
  std::optional<std::string> persist;
  std::optional<std::string> regex;
  std::optional<std::string> tag;
};

// The pattern of a KPML subscription's body: its six texts, each none when the body lacks it.
void KpmlPatternParse(std::string_view body, KpmlRequest& kpml);

// One that we serve.
struct SipUasSubscription {
  enum Kind : uint8_t { kDialog, kKpml };

  Kind kind = kDialog;
  uint32_t id = 0;  // the `Address` of its timer
  Dialog dialog;
  Timer expiry_timer;
  uint32_t version = 0;          // of the next dialog-info document
  std::optional<uint32_t> call;  // KPML: the sequence number of the call, which may be gone
  KpmlRequest kpml;
};

void SipEndpointRecvSubscribe(SipEndpoint& endpoint, TransactionId transaction, const osip_message_t& request,
                              std::string_view event);
void SipEndpointSubscriptionTimeout(SipEndpoint& endpoint, uint32_t subscription_id);
void SipEndpointRecvNotifyOk(SipEndpoint& endpoint, const osip_message_t& response);
void SipEndpointRemoveSubscription(SipEndpoint& endpoint, int code, const osip_message_t& notify);

// Tells the subscribers to dialog state about all of the endpoint's calls.
void SipEndpointNotifyDialogState(SipEndpoint& endpoint);

SipUasSubscription* SipEndpointFindSubscription(const SipEndpoint& endpoint, const SipCall& call,
                                                SipUasSubscription::Kind kind);

// With `final` the subscription is gone afterwards.
void SipEndpointSendNotifyKpmlDigits(SipEndpoint& endpoint, SipUasSubscription* subscription, bool final,
                                     std::string_view digits);

// By the Call-ID of its dialog or else of its pending transaction, in any letter case.
SipCall* SipFindCallByCallId(const SipEndpoint& endpoint, std::string_view call_id);

}  // namespace sip
