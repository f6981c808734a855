// A card's network settings between the server's table entry and the two forms on the card-management link.
#pragma once

#include "proto/link/mrc.h"
#include "proto/signal/mr_card.h"

namespace qif_mr {

GeneralSettingsEntry EntryOf(const mrc::RawNetwork& raw);
GeneralSettingsEntry EntryOf(const MrcMsg__NetworkInd& ind);

mrc::RawNetwork RawRequestOf(const GeneralSettingsEntry& entry);
MrcMsg__NetworkSetReq& RequestOf(pb::Arena& arena, const GeneralSettingsEntry& entry);

}  // namespace qif_mr
