// The firmware update of a range of base stations. One after the other is told to fetch the image from this
// machine's web server; none is rebooted.
#pragma once

#include "server/rfp/ip/records.h"

namespace ip_rfp {

void OnUpdateReq(const Signal& signal);
void OnUpdateStatusReq(const Signal& signal);
void OnUpdateFirmwareCfm(IpRfpRecord& record, ByteView body);
void OnRawUpdateFirmwareCfm(IpRfpRecord& record, ByteView body);
void OnUpdateTimeout();
void RfpUpdateLinkDown(const IpRfpRecord& record);
void RfpUpdateStop();

}  // namespace ip_rfp
