// Messaging requests of applications (EMD MsfEvent): the path that every request takes to its dialogue, and
// what each does in each state of the dialogue.
#pragma once

#include <string>

#include "lib/qsf/signal.h"
#include "proto/emd/message.h"
#include "server/apps/messaging/instance.h"

namespace app_ss {

void SsHandleEmdSignal(const Signal& signal);

// A request on its way to its dialogue.
struct EmdRequest {
  const Signal& signal;
  EmdMessage message;
  std::string local_no;
  ByteView fields;  // behind the local number's NUL
  SsInstance* instance = nullptr;
  std::string name;  // for the trace
};

// The rules of one request code; false when the code has none.
bool SsEmdStateMachine(EmdRequest& request);

// Release indications: to whoever sent the request, or to the dialogue's owner.
void ReleaseToRequester(const EmdRequest& request, uint8_t reason);
void ReleaseToOwner(SsInstance& instance, uint8_t reason);

}  // namespace app_ss
