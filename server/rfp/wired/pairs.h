// The 8-channel pairs of wired RFPs, as the line events write them.
#pragma once

#include "proto/signal/identities.h"

namespace wired {

inline constexpr RfpNo kNoRfp = kWiredRfpCount;

// kNoRfp for a number above the wired ones.
RfpNo PartnerOf(RfpNo rfp);
RfpNo FirstHalfOf(RfpNo rfp);

void SetPair(RfpNo first_half, RfpNo second_half);
// Both ends of the pair that `rfp` belongs to, as either half, forget each other.
void DissolvePairOfFirstHalf(RfpNo first_half);
void DissolvePairOfSecondHalf(RfpNo second_half);

// From the RFP's "NO_OF_DNICS:" text.
void SetDnicCount(RfpNo rfp, uint32_t count);

}  // namespace wired
