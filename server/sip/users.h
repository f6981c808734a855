// Keeps the endpoints in step with the subscriber database.
#pragma once

#include "lib/qsf/signal.h"

namespace sip {

// An ENDPOINT_CREATE_req makes a round trip to the relay first, which puts it behind what is already queued.
void SipRecvEndpointCreateReq(const Signal& signal);
void SipRecvRelayAnswer(const Signal& signal);

void SipRecvEndpointDeleteReq(const Signal& signal);

// The start and the end of a resynchronisation.
void SipEndpointMarkAll(const Signal& signal);
void SipEndpointDeleteMarked(const Signal& signal);

}  // namespace sip
