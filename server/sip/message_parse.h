// The two readers of a received message. The common one takes the forms that peers send and reads them in one
// pass; oSIP's own takes any form, copying and walking the text many times. Both give the same structure.
#pragma once

#include <optional>
#include <string_view>

#include "server/sip/message.h"

namespace sip {

// The status codes of an answer.
inline constexpr int kLowestCode = 100;
inline constexpr int kHighestCode = 699;

// oSIP drops parameters and unbracketed values of these, so both readers keep them whole as well.
inline constexpr std::string_view kRawHeaders[] = {"alert-info", "call-info", "www-authenticate",
                                                   "proxy-authenticate"};

// Nothing when the text has a form that only oSIP's parser reads; a null message when it is no SIP message.
std::optional<Message> ParseCommonMessage(std::string_view text);

// Null when the text is no SIP message.
Message ParseMessageWithOsip(std::string_view text);

}  // namespace sip
