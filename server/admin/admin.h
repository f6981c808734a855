// What the rest of the server may ask of the administration: restarts, shelves and cards, the analog lines'
// settings and the system options.
#pragma once

#include <chrono>

#include "lib/qsf/signal.h"
#include "proto/card.h"
#include "proto/signal/identities.h"
#include "proto/subscriber.h"

void ScmSignalHandler(Signal signal);
void SystemOptionSignalHandler(Signal signal);
void DistSignalHandler(Signal signal);
void CmdModeSignalHandler(Signal signal);  // the engineering console

// Records the reason and reboots 5 s later; does neither while a firmware image is being written.
void RequestSystemRestart(std::string_view reason);
bool image_burning_started();

// Shelves and cards. The indexes count from 0.
int GetActualNumberOfShelfs();
CardType is_card_present(unsigned shelf_index, unsigned slot_index);
uint8_t GetCpuCardKind(unsigned shelf_index);

// Base stations.
uint8_t GetLineRfpState(RfpNo rfp);  // a LineRfpState; down for an IP base station
bool IsLineRfpSpecialModel(RfpNo rfp);
void SetLineRfpPortEnable(RfpNo rfp, uint8_t enable);  // 0 or 1; other values do nothing
std::string LineRfpConnector(RfpNo rfp);               // "A1" to "B4"
int GetRfpGeneration(RfpNo rfp);                       // 2 to 6; 0 unless it is a wired RFP that is up
int GetRfpChannelCount(RfpNo rfp);

// Analog lines.
inline constexpr uint8_t kNoClipType = 255;
uint8_t GetAbChannelClipType(AnalogPortKey line);
std::chrono::milliseconds GetAbChannelDialToneDetectTimeout(const Pmid& handset);
std::chrono::milliseconds GetAbChannelRingTimeout(const Pmid& handset);
void SendAbChannelConfig(uint8_t shelf, uint8_t slot, uint8_t channel);
int8_t ClampGain12(int8_t gain);

// System options, from a copy that follows the `system_event.*` keys.
uint8_t GetInternalSwitchingPermits();
bool GetInternalClipPresentationAb();
bool GetSendDateTime();
bool GetMsfBetweenPp();
uint8_t GetAuthCall();
uint8_t GetEncryptVoiceData();  // 0 off, 1 on, 2 mandatory
constexpr uint8_t GetHoMask() { return 63; }
constexpr uint8_t GetLal() { return 31; }
constexpr uint8_t GetRfpClusterSize() { return 0; }
