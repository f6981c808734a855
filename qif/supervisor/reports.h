// What the shelf and its cards say of themselves, and the reports of it to the system control manager.
#pragma once

#include "proto/card.h"

namespace supervisor {

// Reads what does not change while the shelf runs.
void ReadShelfVersions();

// Fills in the PCS and the variant of a card whose type and slot are set.
void ReadCardEdition(CardRecord& card);

void ReportShelf();
void ReportCardAdded(CardRecord card);
void ReportCardRemoved(const CardRecord& card);

}  // namespace supervisor
