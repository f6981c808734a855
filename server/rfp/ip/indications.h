// What a base station reports of its own accord.
#pragma once

#include "server/rfp/ip/records.h"

namespace ip_rfp {

void OnLinkInfoInd(IpRfpRecord& record, ByteView body);
void OnExternalRfpiFoundInd(IpRfpRecord& record, ByteView body);
void OnMulticastNack(IpRfpRecord& record, ByteView body);
void OnAntennaInd(IpRfpRecord& record, ByteView body);
void OnLogMessage(IpRfpRecord& record, ByteView body);

}  // namespace ip_rfp
