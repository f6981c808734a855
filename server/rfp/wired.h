// What the rest of the server may ask of the wired base stations' side.
#pragma once

#include <array>
#include <string>

#include "lib/qsf/signal.h"
#include "proto/rfp_auto_reset.h"
#include "proto/signal/identities.h"

enum LineRfpState : uint8_t {
  kRfpDown = 0,
  kRfpUp = 1,
  kRfpPoweredDownForBadData = 2,
  kRfpDisabledByUser = 3,
  kRfpSecondHalf = 4,  // of an 8-channel RFP
};

struct LineRfpRecord {
  LineRfpState state = kRfpDown;
  uint16_t channels = 0;

  // Wired base stations.
  uint16_t cable_delay = 0;
  std::string part_number;  // "PN:90000500"
  std::string pcs;
  std::string model_name;
  bool encryption = false;

  // IP base stations.
  uint8_t rpn = 0;
  uint32_t serial_number = 0;
  uint8_t primary_sync_rpn = 0;
  uint8_t secondary_sync_rpn = 0;
  std::string hardware_pcs;
  std::string software_pcs;
  bool external_antenna = false;
};

// By RFP number, the IP base stations' too.
std::array<LineRfpRecord, kRfpCount>& GetLineRfpTable();

// The system control manager hands these what it hears of the RFP ports.
void HandleRfpLineEvents(const Signal& signal);
// With shelf 0 the number is the system's; otherwise it may count from that shelf's first port.
void HandleLineRfpStateChange(uint8_t shelf, RfpNo rfp, LineRfpState state, uint16_t value = 0);

// Starts RFP management's timers: the walk over the line cards and the automatic restart.
void RfpManagementStart();

// The automatic restart's settings, which the console may change and then save.
RfpAutoResetB& GetRfpAutoResetB();
RfpAutoResetC& GetRfpAutoResetC();
bool LoadRfpAutoResetConfig();  // false unless both files were read whole
bool SaveRfpAutoResetConfig();
void SetRfpAutoResetDefaults();
void SetRfpAutoResetCountdowns(uint16_t hours);

// The port, and the channel of that port, on which a channel of an RFP lies.
RfpNo MapRfpChannelToRfpNo(RfpNo rfp, uint8_t channel);
uint8_t MapRfpChannelToLocalChannel(RfpNo rfp, uint8_t channel);

void ResetRfpPairTable();
bool IsRfpPaired(RfpNo rfp);
RfpNo GetRfpNoForChannel(RfpNo rfp, uint8_t channel);  // channels 4 to 7 are on the second port of a pair
// The channels that the RFP's DNICs give it: 4 for each on a wired RFP, 12 on an IP RFP.
uint8_t GetRfpDnicChannelCount(RfpNo rfp);

// Results of a restart.
inline constexpr int kRfpRestartSent = 0;
inline constexpr int kRfpRestartRfpDown = 1;  // nothing was sent
inline constexpr int kRfpRestartNoSuchRfp = 3;

// 0xFFFF restarts every wired RFP. RebootRfp leaves a wired RFP alone that is down.
int SendRfpResetReq(RfpNo rfp);
int RebootRfp(RfpNo rfp);

// Powers the port of this shelf off; what powers it on again is up to the caller.
void RequestLineRfpRestart(uint16_t index);

// Asks the RFP process for the RFP's stored configuration; the type comes back with the answer.
enum WiredConfigReadType : uint8_t {
  kConfigReadRfpDown = 1,
  kConfigReadSyncError = 2,
  kConfigReadRfpBusy = 3,
  kConfigReadRfpUp = 4,
};
void SendReadWiredRfpConfigReq(RfpNo rfp, WiredConfigReadType type);

// -1 while the RFP is not up.
int GetLineRfpEncryptionSupport(RfpNo rfp);
bool GetLineRfpExternalAntenna(RfpNo rfp);
