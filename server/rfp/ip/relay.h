// DECT traffic between the stack and the base stations.
#pragma once

#include "server/rfp/ip/records.h"

namespace ip_rfp {

// mac_relay.cpp
void OnMacRequest(const Signal& signal);
void OnAdmission(const Signal& signal);
void OnMacData(IpRfpRecord& record, ByteView body);

// The IP base station that a request of the stack names; null, and logged, when there is no such number.
IpRfpRecord* AddressedRecord(const Signal& request, RfpNo rfp);

// Logs the request when the base station is not up.
bool IsUpFor(const Signal& request, const IpRfpRecord& record);

// uplane_relay.cpp
void OnLlmeRequest(const Signal& signal);
void OnUplaneCfm(IpRfpRecord& record, ByteView body);
void OnUplaneConAck(IpRfpRecord& record, ByteView body);
void OnUplaneRtpDataCfm(IpRfpRecord& record, ByteView body);

}  // namespace ip_rfp
