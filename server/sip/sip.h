// The two processes of the SIP signalling core. The other headers of this folder are for server/sipcall,
// which runs in the same process and shares the namespace `sip`.
#pragma once

#include "lib/qsf/signal.h"

void SipSignalHandler(Signal signal);
void ResolverSignalHandler(Signal signal);
