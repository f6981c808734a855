// The phonebook process serves a handset's phonebook keys through the messaging service.
#pragma once

#include <optional>

#include "lib/qsf/signal.h"
#include "server/apps/messaging/instance.h"

namespace app_ss {

void SsHandlePhonebookSignal(const Signal& signal);

bool PhonebookEnabled();
void SendPhonebookReq(const SsInstance& instance, uint8_t key);
// `element` is the handset's phonebook element from its 0x7F on, when there is one.
void SendPhonebookKeyReq(const SsInstance& instance, ByteView element, bool first_request);

}  // namespace app_ss
