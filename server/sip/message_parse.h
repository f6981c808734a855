// The two readers of a received message. The common one takes the forms that peers send and reads them in one
// pass; oSIP's own takes any form, copying and walking the text many times. Both give the same structure.
#pragma once

#include <optional>
#include <string_view>

#include "server/sip/message.h"

namespace sip {

// Nothing when the text has a form that only oSIP's parser reads; a null message when it is no SIP message.
std::optional<Message> ParseCommonMessage(std::string_view text);

// Null when the text is no SIP message.
Message ParseMessageWithOsip(std::string_view text);

}  // namespace sip
