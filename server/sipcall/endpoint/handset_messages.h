// What an endpoint sends its handset outside calls. The messaging service takes one message for each handset
// at a time, and only a few for the whole system, so the others wait and are retried.
#pragma once

#include <bitset>

#include "lib/qsf/signal.h"
#include "server/sip/basics.h"
#include "server/sip/message.h"

namespace sip {

enum HandsetMessageKind : uint8_t {
  kNoHandsetMessage,
  kMessageWaiting,
  kInstantMessage,
  kStatusText,
  kPresence,
  kEmergencyDialMask,
  kFacPrompt,
  kHandsetMessageKinds,
};

struct HandsetMessages {
  HandsetMessageKind outstanding = kNoHandsetMessage;
  std::bitset<kHandsetMessageKinds> pending;
  Timer retry_timer;
  TransactionId message_transaction = kNoTransaction;  // a MESSAGE that waits for the handset
};

void SipEndpointSendStatusText(SipEndpoint& endpoint);
void SipEndpointSendMwiText(SipEndpoint& endpoint);
void SipEndpointSendPresence(SipEndpoint& endpoint);
void SipEndpointSendEmergencyDialMask(SipEndpoint& endpoint);

void SipEndpointHandsetMsgTimer(SipEndpoint& endpoint);
void SipEndpointRecvMsfCfm(SipEndpoint& endpoint, const Signal& release_ind);

// Gives up waiting for the outstanding message: its place is free again, and a MESSAGE is answered 480.
void SipEndpointDropHandsetMessage(SipEndpoint& endpoint);

void SipEndpointRecvMessage(SipEndpoint& endpoint, TransactionId transaction, const osip_from_t& from,
                            std::string_view text);

// An instant message in the "ms-text-format" header of an INVITE.
void SipEndpointRecvInviteMessage(SipEndpoint& endpoint, TransactionId transaction, const osip_from_t& from,
                                  std::string_view text_format);

// Whether call blocking is on for this user, in which case the INVITE has been answered.
bool SipEndpointBlockInvite(SipEndpoint& endpoint, TransactionId transaction, const osip_from_t& from);

}  // namespace sip
