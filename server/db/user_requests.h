// The requests that read and write users: those of EMD clients, and the write of the server's own processes.
#pragma once

#include "proto/emd/message.h"

namespace db {

void HandleUserDataEvent(const EmdMessage& request);
void HandleGainSettingEvent(const EmdMessage& request);

void OnUserDataWrite(const Signal& signal);

}  // namespace db
