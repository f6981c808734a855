// The users' certificates and keys: a folder for each user under /data/db/cache, a file for each entry.
#pragma once

#include "server/db/records.h"

namespace db {

// Makes the cache's folder and clears it of what belongs to no user.
void PrepareDataCache();

void OnDataCacheWrite(const Signal& signal);
void OnDataCacheDelete(const Signal& signal);
void DropDataCache(UserId id, const User& user);

}  // namespace db
