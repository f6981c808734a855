// What a link carries: calls, messaging dialogues and mobility. None of these deletes the link, unless it
// says so.
#pragma once

#include "server/dect/iwu/link.h"

namespace dect {

void SetCallsBlocked(bool blocked);
void OnCallPrimitive(Link& link, SubEvent primitive, ByteView elements);
void OnCallMessage(Link& link, uint8_t code, ByteView elements);
void OnCallHasConnection(const Link& link);
void FailCall(Link& link, uint8_t reason);

void OnDialoguePrimitive(Link& link, SubEvent primitive, ByteView payload);
void OnDialogueMessage(Link& link, uint8_t code, ByteView payload);
void FailDialogue(Link& link, uint8_t reason);
void OnBroadcastRequest(const Signal& signal);

void LoadSubscriptionMode();
void SetSubscriptionAllowed(bool allowed);
void OnSubscribe(const Peer& peer, ByteView payload);
void OnLocate(const Peer& peer, ByteView payload);
void OnDetach(const Peer& peer);  // deletes the link

}  // namespace dect
