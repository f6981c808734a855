// Backup and restore: the whole database as one archive that travels in EMD blocks.
#pragma once

#include "proto/emd/message.h"

namespace db {

void OnBackup(const EmdMessage& request);
void OnBackupBlockTaken(const EmdMessage& response);

void OnRestore(const EmdMessage& request);
void OnRestoreBlock(const EmdMessage& block);

}  // namespace db
