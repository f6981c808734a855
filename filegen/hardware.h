// What the hardware sections of the configuration report learn in a run: a record per shelf, and the tables
// of the wired and the IP base stations. Private to the shelf, wired and IP base-station sections.
#pragma once

#include <array>
#include <bitset>
#include <string>

#include "filegen/filegen.h"
#include "proto/signal/identities.h"

namespace filegen::hw {

inline constexpr char kConfigurationFile[] = "/tmp/em_sys_conf";
inline constexpr char kSettingsFile[] = "/tmp/em_settings";
inline constexpr char kStatisticsFile[] = "/tmp/em_statistics";
inline constexpr char kUnit[] = "file_gen_hw_conf";

inline constexpr uint16_t kRfps = 1536;
inline constexpr uint16_t kWiredRfps = 512;
inline constexpr uint16_t kFirstIpRfp = 512;
inline constexpr uint16_t kNoRpn = 0xFFFF;
inline constexpr uint8_t kNoSource = 0xFF;

inline constexpr uint8_t kFullShelf = 1;
inline constexpr uint8_t kDownSizedShelf = 4;

struct ShelfRecord {
  uint8_t number = 0;
  uint8_t type = 0;  // 0 none, 1 full, 2 "Light", 3 "Limited", 4 down-sized
  std::string backplane_pcs;
  std::string cpu_pcs;
  std::array<std::string, kSlotsPerShelf> card_type;
  std::array<std::string, kSlotsPerShelf> card_pcs;
  std::string cpu_type;
};

struct ShelfEnvironment {
  int32_t temperature = 0;  // thousandths of a degree Celsius; -1 without a sensor
  bool main_power = false;
  bool main_backup = false;
  bool extra_power = false;
  bool extra_backup = false;
};

struct ProductionTimes {
  std::string backplane;
  std::string cpu;
  std::array<std::string, kSlotsPerShelf> cards;
};

// What is known of one base station. The IP fields begin as "none" in every run.
struct RfpRecord {
  // Wired base stations.
  std::string part_number;  // not empty: the RFP is present
  std::string sw_pcs;
  std::string model;
  std::string hw_pcs;
  std::string pid;
  uint8_t band = 0;
  uint8_t dect_tx_power = 0;  // mW
  uint8_t dect6_tx_power = 0;
  uint16_t cable_delay = 0;
  std::array<uint8_t, 4> port_state{};
  std::array<uint8_t, 4> hw_status{};  // wired channels, channels, channel class, external antenna
  bool radio_tables = false;           // the model keeps tables of what it hears
  bool listed = false;
  uint32_t own_count = 0;
  uint32_t alien_count = 0;
  // IP base stations.
  uint16_t own_rpn = kNoRpn;
  uint8_t primary = kNoSource;
  uint8_t secondary = kNoSource;
  uint8_t lan_sync = 0xFF;
  std::string sync_text;
  uint8_t ip_type = 0;  // 5 normal, 2 also air-synchronising, 4 needs a firmware update
};

struct HardwareTables {
  std::array<ShelfRecord, kMaxShelves> shelves;
  std::array<ShelfEnvironment, kMaxShelves> environment;
  std::array<ProductionTimes, kMaxShelves> production;
  uint8_t highest_shelf_seen = 0;
  uint8_t shelf_count = 0;  // from the last hardware configuration answer
  int hardware_answers = 0;
  int pv24_cards = 0;
  std::string sw_part_number;  // of shelf 1's CPU card
  std::string sw_pcs;
  uint8_t ari_digit = 0;
  bool tx_power_configured = false;

  std::array<RfpRecord, kRfps> rfps;
  // The chains over the wired base stations.
  uint16_t port_rfp = 0;
  uint16_t hw_status_rfp = 0;
  uint16_t band_rfp = 0;
  bool band_chain_finished = false;
  uint16_t cable_delay_rfp = 0;
  uint16_t radio_rfp = 0;
  uint8_t radio_table = 0;  // the kind last asked for
  bool table_heading_written = false;
  bool rfp_offset = false;  // the system gives RPNs an offset of 64, 128 or 192
  bool alien_explained = false;

  uint16_t ip_radio_rfp = kFirstIpRfp;
  bool ip_heading_written = false;
  std::bitset<256> rpn_used;  // by an IP base station
};
HardwareTables& Hardware();

inline ShelfRecord& ShelfOf(int shelf) { return Hardware().shelves.at(static_cast<size_t>(shelf - 1)); }
inline bool IsLineCardType(std::string_view type) { return type == "WN04" || type == "WN01"; }

// --- shelf_configuration.cpp
void NormalisePcs(std::string& text);
std::string FormatPid(std::string_view text);

// --- report_index.cpp
void WriteReportIndex(ReportFile& file);

// --- wired_rfps.cpp and radio_tables.cpp
void HandleRfpPnPcs(const EmdMessage& answer);
void HandleCableDelayValues(const EmdMessage& answer);
void HandlePortEnable(const EmdMessage& answer);
void HandleHwStatus(const EmdMessage& answer);
void HandleFrequencyBand(const EmdMessage& answer);
void HandleRfpHwPcs(const EmdMessage& answer);
void HandleTxPower(const EmdMessage& answer);
void HandleRfpPid(const EmdMessage& answer);
void HandleAirTimeSlot(const EmdMessage& answer);
void HandleCableDelayTable(const EmdMessage& answer);
void HandleRssiTable(const EmdMessage& answer);
void HandleRfpSystemConfig(const EmdMessage& answer);
void RequestOwnRssi(uint16_t rfp);

// --- ip_rfps.cpp
void ReadOwnRssiTableLanRfp(uint16_t start_rfp);

}  // namespace filegen::hw
