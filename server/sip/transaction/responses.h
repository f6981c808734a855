// Responses on a server transaction. `slot` may be null; an empty one gets the dialog that a response from
// 101 to 299 to INVITE, REFER, SUBSCRIBE or UPDATE makes.
#pragma once

#include "server/sip/basics.h"
#include "server/sip/message.h"

namespace sip {

struct Transaction;

void SendResponse(TransactionId id, Dialog* slot, int code);
void SendResponseWithBody(TransactionId id, Dialog* slot, int code, bool reliable, const SipBody& body);
void SendResponseWithHeader(TransactionId id, Dialog* slot, int code, const SipHeader& header);
void SendReponseWithRedirect(TransactionId id, Dialog* slot, int code, const osip_to_t& target);
void SendReponseWithExpires(TransactionId id, Dialog* slot, int code, std::chrono::seconds expiry);

// A 200 with our answer, or with an offer when the request had none.
void SendOkWithSdp(SipCall& call, TransactionId id, bool offer);

// A 180 or 183 on the call's transaction; reliable and with SDP when the offer or the answer is due.
void SendResponseWithSdp(SipCall& call, int code);

// Outside any dialog.
void SipRespond(Transaction& transaction, int code);

// A reliable provisional response goes again, on T1 doubling, until its PRACK comes; a 2xx waits for that
// PRACK when the provisional response carried an offer or an answer. After 64 T1 without it the call is told.

// Whether `rack` names the reliable provisional response of `invite` that waits for its PRACK.
bool SipPrackMatches(const Transaction& invite, std::string_view rack);
// Its PRACK has come: the repeats stop, and a 2xx that waited leaves.
void SipReliableAcknowledged(Transaction& invite, Dialog& slot);
// Whether a 2xx waited for that PRACK; it is dropped, and the repeats stop.
bool SipDropHeldAnswer(Transaction& invite);

// A BYE that would overtake our 200 to an INVITE waits for that 200's ACK, or for the end of its repeats;
// the call may go meanwhile. The BYE comes back when no 200 waits.
Message SipHoldByeUntilAck(osip_dialog_t* dialog, Message bye);
// Whether `ack` acknowledges such a 200; its BYE then leaves.
bool SipAckReleasesBye(const osip_message_t& ack);
void SipForgetHeldByes();

// A 200 to an INVITE is repeated until its ACK comes, its dialog is dropped or this is called.
void SipStopRetransmissions(osip_dialog_t* dialog);
void SipStopRetransmissions(osip_dialog_t& dialog, const osip_message_t& ack);

}  // namespace sip
