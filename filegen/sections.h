// The report sections: each turns one kind of answer into report text. The answer dispatch of requests.cpp
// calls them; the run's chain in run.cpp starts the walks that they continue.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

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
// As the RFP's statistics last reported it: 1 and 2 connected, 4 the second pair of the RFP before it.
uint8_t LineStateOf(uint16_t rfp);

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

// --- settings.cpp, settings_texts.cpp: the settings report, one section for each answer.
void OnSubscription(const EmdMessage& answer);
void OnLinePrefix(const EmdMessage& answer);
void OnAutomaticRfpReset(const EmdMessage& answer);  // behind the line prefix, from the reset files
void OnMessagingBetweenHandsets(const EmdMessage& answer);
void OnFeatureCodes(const EmdMessage& answer);
void OnInternalSwitching(const EmdMessage& answer);
void OnRingingCadence(const EmdMessage& answer);
void OnNtp(const EmdMessage& answer);
void OnPhonebook(const EmdMessage& answer);
void OnLanguage(const EmdMessage& answer);
void OnHandsetSharing(const EmdMessage& answer);
void OnLync(const EmdMessage& answer);
void OnVoiceEncryption(const EmdMessage& answer);
void OnRpcCredentials(const EmdMessage& answer);
void OnRpcStatus(const EmdMessage& answer);
void OnUpnp(const EmdMessage& answer);
// The name of a time zone by its index, with the answer's own text for index 39.
std::string TimeZoneName(int index, std::string_view own);
// Empty for a code that the table does not hold.
std::string_view LanguageName(std::string_view code);

// --- gains.cpp: the gain report, and the joins of the split settings files.
void OnSystemGain(const EmdMessage& answer);
void OnCardGain(const EmdMessage& answer);
void OnHandsetGain(const EmdMessage& answer);
void JoinAnalogSettings();
void JoinSipSettings();
void JoinSettingsIntoConfiguration();
void JoinUserGains();

// --- network.cpp: the IP settings and status of each shelf's CPU card.
void HandleIpConfigReadCfm(const EmdMessage& answer);
void HandleIpStatusCfm(const EmdMessage& answer);

// --- serial_settings.cpp, sip_settings.cpp, analog_settings.cpp
void OnRs232Settings(const EmdMessage& answer);
void OnTapSettings(const EmdMessage& answer);
void OnSipValue(const EmdMessage& answer);
void OnAnalogCardConfiguration(const EmdMessage& answer);

// --- user_export.cpp, handset_models.cpp: the user table, the user backup and the handset checks.
void HandleUserDataAnswer(const EmdMessage& answer);
void HandleBroadcastGroupAnswer(const EmdMessage& answer);
void CloseUserXml();
struct HandsetModel {
  std::string model;
  std::string brand;
  bool not_standard = false;
};
std::optional<HandsetModel> LookupHandsetModel(std::string_view part_number);
bool NeedsFirmwareUpgrade(std::string_view part_number, std::string_view pcs);
bool LacksSipSupport(std::string_view part_number);
// Text for an XML element: the markup characters as entities.
std::string EscapeXml(std::string_view text);

// --- shelf_configuration.cpp, wired_rfps.cpp, radio_tables.cpp, ip_rfps.cpp: the shelf, card and
// base-station sections.
void HandleSystemInfo(const EmdMessage& answer);
void HandleHwConfiguration(const EmdMessage& answer);
void HandleEnvironmentInfo(const EmdMessage& answer);
void HandleProductionTimes(const EmdMessage& answer);
void HandlePidInfo(const EmdMessage& answer);
void OnRfpConfiguration(const EmdMessage& answer);  // the wired base stations' answers
void OnLanRfps(const EmdMessage& answer);           // the IP base stations' answers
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

}  // namespace filegen
