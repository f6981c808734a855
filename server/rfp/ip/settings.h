// The settings that the IP base stations are given. docs/configuration/ip-base-stations.md has the keys.
#pragma once

#include "proto/link/rfp.h"
#include "server/core/link_settings.h"

namespace ip_rfp {

// The keys `dect.radio.*`.
struct RadioTuning {
  static constexpr uint8_t kNotSet = 255;

  uint8_t bmc_debug;
  uint8_t no_lock_reset_time;
  uint8_t no_lock_reset_waits_for_calls;
  uint8_t dummy_on_neighbour_slot;
  uint8_t scan_when_dummy_idle;
  uint8_t handover_info;
  uint8_t handover_mask;
  uint8_t max_dummy_rssi;
};

// The keys `rfp.ptp.*`. A limit or filter of 0 is left to the base station.
struct PtpSettings {
  static constexpr int64_t kNoMarking = -1;

  uint8_t transport;
  uint8_t subdomain;
  bool cluster_in_subdomain;
  int64_t tos;
  int64_t cos;
  int64_t max_offset;
  int64_t max_dev;
  int64_t delay_history;
  int64_t offset_filter;
  int64_t rate_filter;
  int64_t delay_max;
};

// From the DECT stack.
struct RfConfiguration {
  uint16_t higher_layer_capabilities = 0;
  uint16_t carrier_mask = 1023;
  uint8_t global_tx_power = 0;
};

struct IpRfpSettings {
  bool allow_new_rfp;
  uint8_t default_sync_type;
  Rfp__Region region;
  bool srtp;
  uint16_t rtp_base_port;
  uint32_t signaling_tos;
  uint32_t signaling_vlan_cos;
  uint32_t media_tos;
  uint32_t media_vlan_cos;
  std::string timezone;
  SockAddr multicast_address;  // "any" is no multicast
  int multicast_ttl;
  RadioTuning radio;
  PtpSettings ptp;
  RemoteSyslogSettings syslog;
  SnmpSettings snmp;
  RedundancySettings redundancy;
  RfConfiguration rf;
};

IpRfpSettings& settings();
void LoadSettings();

enum class Change {
  kForLater,    // at most for the next start-up or voice path
  kServerList,  // the base stations have to hear of it now
};
Change ChangeSetting(std::string_view key, std::string_view value);

}  // namespace ip_rfp
