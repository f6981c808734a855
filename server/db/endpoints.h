// Keeping the SIP process's endpoints in step with the SIP users.
#pragma once

#include "lib/qsf/signal.h"
#include "proto/signal/app_db.h"

namespace db {

// Does nothing unless the user's line type is SIP. The answer carries `handle`.
void SendEndpointCreate(UserId id, EndpointReason reason, uint32_t change_flags = 0,
                        ProcessId answer_to = APP_DB_PROCESS_ID, uint32_t handle = 0);

void SendEndpointDelete(UserId id, EndpointDeleteCause cause);
void OnEndpointDeleted(const Signal& signal);

void OnInitialSipRegister();

// After a restore: the SIP process drops the endpoints of all users that are not named again.
void ResyncEndpoints();

}  // namespace db
