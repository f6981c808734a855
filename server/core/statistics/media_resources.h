// The statistics of the media resources, which are fetched from their manager for each request.
#pragma once

#include "proto/emd/message.h"

namespace core {

void AskMediaResourceStatistics(const EmdMessage& request);
void OnMediaResourceStatistics(const Signal& signal);

}  // namespace core
