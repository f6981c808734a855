// The links between shared handsets and shared lines.
#pragma once

#include "server/db/state.h"

namespace db {

// Adds to `change` that the user leaves the line it is on, and that all handsets leave the user.
void EndSharing(UserId id, Change& change);

}  // namespace db
