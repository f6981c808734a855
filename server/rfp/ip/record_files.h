// The part of the records that survives a restart, in rfps.dat and rfps_ext.dat.
#pragma once

#include "server/rfp/ip/records.h"

namespace ip_rfp {

void IpRfpDbLoad();
bool IpRfpDbIsOpen();
bool IpRfpDbWrite(IpRfpRecord& record);
void IpRfpDbSync();
void IpRfpDbClose();

}  // namespace ip_rfp
