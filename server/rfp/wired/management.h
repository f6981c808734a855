// RFP management, RFP_MANAGEMENT_PROCESS_ID: what the wired base stations need beyond their links.
#pragma once

#include "lib/qsf/signal.h"
#include "proto/emd/message.h"
#include "proto/signal/identities.h"

void RfpManagementSignalHandler(Signal signal);

// The line-RFP link server, BIF_PROCESS_ID: the links of the shelf's RFP ports.
void BIFSignalHandler(Signal signal);

namespace wired {

// The layer-2 samples of a line card's ports, and the EMD request for an RFP's histogram of them.
void ClearL2Histograms();
void OnL2Samples(const Signal& signal);
void HandleRfpL2StatisticsReq(const EmdMessage& request);

// The neighbour RSSI tables. The walk ages the tables of every RFP that is up, once a walk.
void OnNeighbourReport(const Signal& signal);
void AgeRssiTables(RfpNo rfp);
void HandleRssiGetTableReq(const EmdMessage& request);

}  // namespace wired
