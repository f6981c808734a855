// Keeps NAT bindings and connections to the registrars open, with OPTIONS requests or with empty lines.
#pragma once

#include <string>

#include "server/sip/basics.h"

namespace sip {

// Decides, for good, whether keep-alives are sent at all.
void SipKeepAliveMethodInit();

// Once a second.
void SipKeepAliveTimer();

// After each successful registration.
void SipKeepAliveDestAdd(TransportId id, const std::string& host, uint16_t port);

}  // namespace sip
