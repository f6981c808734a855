// The report sections: each turns one kind of answer into report text. The answer dispatch of requests.cpp
// calls them; the run's chain in run.cpp starts the walks that they continue.
#pragma once

#include <array>
#include <string>

#include "filegen/filegen.h"

namespace filegen {

using AnswerHandler = void (*)(const EmdMessage& answer);

// --- system_statistics.cpp
void OnSystemStatistics(const EmdMessage& answer);
void OnShelfLinkStatistics(const EmdMessage& answer);
void OnTapStatistics(const EmdMessage& answer);
void OnPageTime(const EmdMessage& answer);
void OnMediaResourceStatistics(const EmdMessage& answer);
void OnMsfStatistics(const EmdMessage& answer);
void JoinStatisticsFiles();
// The RS485 table's heading, for a system of several shelves, and its first request.
void WriteShelfLinkHeading();
// Reset and report times as "YYYY-MM-DDTHH:MM:SS".
std::string ElapsedTimeText(std::string_view reset, std::string_view now);

// --- traffic.cpp
void OnTrafficDistribution(const EmdMessage& answer);
void OnErlangDay(const EmdMessage& answer);
void ClearErlangTable();
const std::string& BusyHourText();
// Hundredths of an Erlang, by day from Sunday and quarter of the day.
using ErlangWeek = std::array<std::array<uint32_t, 96>, 7>;
std::string BusyHourOf(const ErlangWeek& week);

// --- handset_statistics.cpp
void OnHandsetStatistics(const EmdMessage& answer);
void OnStatisticsFromHandset(const EmdMessage& answer);

// --- rfp_statistics.cpp
void OnRfpStatistics(const EmdMessage& answer);
void OnRfpExtendedStatistics(const EmdMessage& answer);
void OnRfpStatistics3B(const EmdMessage& answer);
void OnRfpExtraStatistics(const EmdMessage& answer);
void StartBadDataWalk();
void WriteHandoverMatrix();
void ClearRfpTables();
uint16_t CurrentWiredRfp();
// Shelf, card, pair and port of a wired RFP, as "S1C2B2 "; blanks for an IP RFP.
std::string RfpLocation(uint16_t rfp);
void SetCurrentWiredRfp(uint16_t rfp);

// What the base-station configuration answers tell of each RFP, for the statistics.
struct RfpFacts {
  std::string sw_part_number;
  std::string sw_pcs;
  bool port_record = false;  // a port record has come
  bool port_result = false;
  bool port_enabled = true;
  int cable_delay_difference = 0;
  int alien_rfps_seen = 0;
  int own_rfps_seen = 0;
  int lost_sync = 0;
  bool air_sync = false;  // an IP RFP that synchronises over the air, not the LAN
};
RfpFacts& FactsOf(uint16_t rfp);

// --- call_lists.cpp
void OnActiveCalls(const EmdMessage& answer);
void OnAbnormalReleases(const EmdMessage& answer);
void OnReleaseReasonCounts(const EmdMessage& answer);

// --- trace_dumps.cpp
void StartReadTraceLines(uint8_t kind);
void HandleTraceLines(const EmdMessage& answer);
void OnTraceLevel(const EmdMessage& answer);
void WriteLogFileHeads();

// --- company.cpp
void OnCompanyInformation(const EmdMessage& answer);
void OnEmailSettings(const EmdMessage& answer);
struct EmailSettings {
  uint8_t interval = 0;
  uint16_t port = 0;
  std::string server, user, reply_to, recipient, cc1, cc2, cc3, password;
};
struct CompanyInfo {
  std::string name, address, zip, city, state, country, contact;
};
const EmailSettings& Email();
const CompanyInfo& Company();

// --- The settings, network, serial, user and hardware sections, which the rest of the report is built
// from; their handlers are in pending.cpp until they are written.
void OnLinePrefixes(const EmdMessage& answer);
void OnLinePrefixesForAnalog(const EmdMessage& answer);
void OnSettingsAnswer(const EmdMessage& answer);      // an answer that ends a step of the chain
void OnSettingsSideAnswer(const EmdMessage& answer);  // one that the chain does not wait for
void OnSystemInformation(const EmdMessage& answer);
void OnHardwareConfiguration(const EmdMessage& answer);
void OnEnvironment(const EmdMessage& answer);
void OnShelfAnswer(const EmdMessage& answer);
void OnIpSettings(const EmdMessage& answer);
void OnIpStatus(const EmdMessage& answer);
void OnPhonebook(const EmdMessage& answer);
void OnSipValue(const EmdMessage& answer);
void OnUserData(const EmdMessage& answer);
void OnBroadcastGroups(const EmdMessage& answer);
void OnRfpConfiguration(const EmdMessage& answer);
void OnLanRfps(const EmdMessage& answer);
void OnRs232Settings(const EmdMessage& answer);
void OnTapSettings(const EmdMessage& answer);
void OnAnalogCardConfiguration(const EmdMessage& answer);
void ResetShelfAnswerCount();
void ClearHardwareTables();
// The card type text of a slot (shelf and card from 0), empty when none is known.
std::string CardTypeAt(int shelf, int card);
uint8_t SystemTypeOfShelf1();
void RequestPortEnable(uint16_t rfp);
void RequestHwStatus(uint16_t rfp);
void RequestFrequencyBand(uint16_t rfp);
void RequestAlienRssi(uint16_t rfp);
void RequestCableDelayTable(uint16_t rfp);
void JoinAnalogSettings();
void JoinSipSettings();
void JoinSettingsIntoConfiguration();
void JoinUserGains();
void CloseUserBackup();

}  // namespace filegen
