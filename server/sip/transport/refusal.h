// Requests too broken to be handed on: the status that refuses one, and its answer, made from the header
// lines that every answer carries, which is all of such a request that can be trusted.
#pragma once

#include <string>
#include <string_view>

#include "server/sip/message.h"

namespace sip {

// 0 when the request may go on, else 400, 416 or 505. `parsed` is null when the parser gave up on it, and a
// datagram's body is all that there is of it.
int SipRefusalOf(std::string_view text, const osip_message_t* parsed, bool is_datagram);

// Empty when the text is no request, is an ACK, or lacks one of Via, From, To, Call-ID and CSeq.
std::string SipRefusal(std::string_view text, int code);

}  // namespace sip
