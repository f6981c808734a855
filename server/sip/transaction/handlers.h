// What the transaction table calls when a state machine has something to report.
#pragma once

#include "server/sip/transaction/transaction.h"

namespace sip {

// A new request (incoming_requests.cpp).
void SipRecvRequest(Transaction& transaction, osip_message_t& request);
void SipRecvInvite(SipEndpoint& endpoint, Transaction& transaction, osip_message_t& request);
void SipRecvNotify(SipEndpoint& endpoint, Transaction& transaction, osip_message_t& request);

// The two requests that get no transaction and no response.
void SipRecvAck(const osip_message_t& request);
void SipRecvBeNotify(const osip_message_t& request);

// Responses to our INVITEs (invite_responses.cpp).
void SipRecvInvite1xx(Transaction& transaction, osip_message_t& response);
void SipRecvInvite2xx(Transaction& transaction, osip_message_t& response);
void SipRecvInvite2xxAgain(Transaction& transaction, osip_message_t& response);
void SipRecvInviteFailure(Transaction& transaction, osip_message_t& response);

// And to our other requests (other_responses.cpp).
void SipRecvNonInvite2xx(Transaction& transaction, osip_message_t& response);
void SipRecvNonInviteFailure(Transaction& transaction, osip_message_t& response);

// When none comes (retries.cpp).
void SipTransactionTimeout(Transaction& transaction);
void SipTransportErrorCallback(Transaction& transaction);
// An INVITE has reached the age at which every transaction ends: its call ends as a time-out. Whether the
// transaction is to live a little longer, for the answers that this brings.
bool SipInviteOutlived(Transaction& invite);

// What those share.

bool IsRedirect(int code);
bool SipFollowRedirect(SipEndpoint& endpoint, SipCall* call, const Transaction& transaction,
                       const osip_message_t& response, osip_dialog_t* dialog);

// Whether the request is sent again with credentials, now or later.
bool SipAnswerChallenge(SipEndpoint& endpoint, SipCall* call, const Transaction& transaction,
                        const osip_message_t& response);

void SipLogErrorResponse(const Transaction& transaction, const osip_message_t& response);

// Takes the display name and the asserted identity that the peer gives for itself.
void SipUpdateOtherParty(SipCall& call, const osip_message_t& message);

// These hand the body of a notification on, and return whether it was of the right type.
bool SipDeliverProvisioning(SipEndpoint& endpoint, const osip_message_t& message);
bool SipDeliverConferenceInfo(SipEndpoint& endpoint, const osip_message_t& message);

}  // namespace sip
