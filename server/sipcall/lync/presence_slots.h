// What the files of Lync presence share among themselves.
#pragma once

#include "server/sipcall/lync/roaming_data.h"

namespace sip {

// Of the endpoint's publication slots; the instances of the first five derive from its epid.
PresenceSlotKeys LyncPresenceSlotKeys(SipEndpoint& endpoint);

void LyncPresenceSendBootstrap(SipEndpoint& endpoint, uint32_t version_200, uint32_t version_100);

}  // namespace sip
