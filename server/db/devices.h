// The signals about handsets: their own reports, and the requests of administration.
#pragma once

#include "server/db/records.h"

namespace db {

// Eight digits; empty until the handset has reported it.
std::string SwPartNoText(const SwPartNo& number);

void OnHandsetIdentity(const Signal& signal);
void OnHandsetEvent(const Signal& signal);
void OnDeviceRead(const Signal& signal);
void OnDeviceChange(const Signal& signal);

}  // namespace db
