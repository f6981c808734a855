// A user as the texts of the EMD user requests.
#pragma once

#include "server/db/records.h"

namespace db {

// One text for each field of `spec`. The user must exist.
void WriteFieldTexts(wire::Writer& out, UserId id, InfoSpec spec);

// Takes one text for each field of `spec` and changes `user` by it.
DbStatus ReadFieldTexts(wire::Reader& in, User& user, InfoSpec spec);

}  // namespace db
