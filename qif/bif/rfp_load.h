// The firmware load of wired RFPs, one job per line card at a time.
#pragma once

#include <cstdint>

#include "lib/wire/bytes.h"

namespace bif {

inline constexpr uint8_t kLoadTimer = 5;

enum LoadEvent { kStart = 0, kAnswer = 1, kUartData = 2, kTimeout = 3 };

void RfpLoadInit();
void RfpLoadStopAll();
// The body of RFP_UPDATE.
void StartRfpLoad(ByteView body);
// `data` from the code on, for kAnswer and kUartData.
void RfpLoadEvent(unsigned rfp, LoadEvent event, ByteView data = {});
void OnRfpLoadTimer(uint32_t context);
bool IsRfpCardUpdating(unsigned rfp);

}  // namespace bif
