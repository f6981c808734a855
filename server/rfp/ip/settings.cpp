#include "server/rfp/ip/settings.h"

#include "lib/qsf/config.h"
#include "lib/qsf/log.h"
#include "lib/qsf/text.h"

namespace ip_rfp {
namespace {

constexpr uint8_t kDefaultHandoverMask = 31;
constexpr size_t kMaxTimezoneLength = 63;

// In the order of their numbers in rfp.proto.
constexpr std::string_view kSyncTypes[] = {"radio", "freerunning", "lan"};
constexpr std::string_view kPtpTransports[] = {"l2", "ipv4", "ipv6"};
constexpr std::string_view kRegions[] = {"Europe", "China", "South America", "Taiwan", "USA"};

// A number that follows its key while the server runs.
template <typename Record, typename Value>
struct NumberKey {
  std::string_view key;
  Value Record::*field;
  int64_t fallback;
};

// clang-format off
constexpr NumberKey<RadioTuning, uint8_t> kRadioKeys[] = {
    {"dect.radio.BmcDebug",                               &RadioTuning::bmc_debug,                     RadioTuning::kNotSet},
    {"dect.radio.FpSyncNoLockResetTime",                  &RadioTuning::no_lock_reset_time,            RadioTuning::kNotSet},
    {"dect.radio.SyncNoLockResetWaitForNoActiveCalls",    &RadioTuning::no_lock_reset_waits_for_calls, RadioTuning::kNotSet},
    {"dect.radio.AllowForDummyOnNeighbourSlot",           &RadioTuning::dummy_on_neighbour_slot,       RadioTuning::kNotSet},
    {"dect.radio.ScanForRssiWhenTxDummyBearerIdle",       &RadioTuning::scan_when_dummy_idle,          RadioTuning::kNotSet},
    {"dect.radio.HandoverInfo",                           &RadioTuning::handover_info,                 RadioTuning::kNotSet},
    {"dect.radio.HoMask",                                 &RadioTuning::handover_mask,                 RadioTuning::kNotSet},
    {"dect.radio.MaxAllowedRssiInDummyBearerTxDirection", &RadioTuning::max_dummy_rssi,                RadioTuning::kNotSet},
};

constexpr NumberKey<IpRfpSettings, uint32_t> kQosKeys[] = {
    {"sip.tos",            &IpRfpSettings::signaling_tos,  96},
    {"sip.media.tos",      &IpRfpSettings::media_tos,      184},
    {"sip.media.vlan_cos", &IpRfpSettings::media_vlan_cos, 5},
};

constexpr NumberKey<PtpSettings, int64_t> kPtpKeys[] = {
    {"rfp.ptp.tos",           &PtpSettings::tos,           PtpSettings::kNoMarking},
    {"rfp.ptp.cos",           &PtpSettings::cos,           PtpSettings::kNoMarking},
    {"rfp.ptp.max_offset",    &PtpSettings::max_offset,    0},
    {"rfp.ptp.max_dev",       &PtpSettings::max_dev,       0},
    {"rfp.ptp.delay_history", &PtpSettings::delay_history, 0},
    {"rfp.ptp.offset_filter", &PtpSettings::offset_filter, 0},
    {"rfp.ptp.rate_filter",   &PtpSettings::rate_filter,   0},
    {"rfp.ptp.delay_max",     &PtpSettings::delay_max,     0},
};
// clang-format on

void LoadNumbers(auto& record, const auto& keys) {
  for (const auto& each : keys) {
    const std::optional<std::string> value = ConfigGet(each.key);
    record.*each.field = value ? LeadingNumber(*value, 0) : each.fallback;
  }
}

void ChangeNumber(auto& record, const auto& keys, std::string_view key, int64_t value) {
  for (const auto& each : keys) {
    if (each.key == key) record.*each.field = value;
  }
}

// The first choice also stands for an unknown text.
uint8_t Choice(std::span<const std::string_view> choices, std::string_view text) {
  for (size_t i = 0; i < choices.size(); ++i) {
    if (EqualsIgnoreCase(choices[i], text)) return i;
  }
  return 0;
}

Rfp__Region ReadRegion() {
  const std::string name = ConfigGetString("dect.frequency", "Europe");
  for (size_t i = 0; i < std::size(kRegions); ++i) {
    if (kRegions[i] != name) continue;
    LogMessage(kLogInfo, "Current DECT region: %s", name.c_str());
    return static_cast<Rfp__Region>(i);
  }
  LogMessage(kLogCritical, "Invalid DECT region");
  return RFP__REGION__UNKNOWN;
}

}  // namespace

IpRfpSettings& settings() {
  static IpRfpSettings record{};
  return record;
}

void LoadSettings() {
  IpRfpSettings& all = settings();
  all.allow_new_rfp = ConfigGetBoolUpdate("security.allow_new_rfp", true);
  all.default_sync_type = Choice(kSyncTypes, ConfigGetStringUpdate("rfp.default_sync_type", "radio"));
  all.region = ReadRegion();
  all.srtp = ConfigGetBoolUpdate("security.srtp_rfp", false);
  all.rtp_base_port = ConfigGetInt("rfp.media.port", 57000);
  all.signaling_vlan_cos = ConfigGetInt("sip.vlan_cos", 3);
  LoadNumbers(all, kQosKeys);
  all.timezone = ConfigGetString("network.timezone").substr(0, kMaxTimezoneLength);
  all.multicast_address = q_sockaddr_from_str(ConfigGetString("rfp.multicast.address"))
                              .value_or(SockAddr{})
                              .WithPort(rfp_link::kPort);
  all.multicast_ttl = ConfigGetInt("rfp.multicast.ttl", 1);

  LoadNumbers(all.radio, kRadioKeys);
  if (all.radio.handover_mask == RadioTuning::kNotSet) all.radio.handover_mask = kDefaultHandoverMask;

  all.ptp.transport = Choice(kPtpTransports, ConfigGetStringUpdate("rfp.ptp.transport", "ipv4"));
  all.ptp.subdomain = ConfigGetInt("rfp.ptp.subdomain", 0);
  all.ptp.cluster_in_subdomain = ConfigGetBool("rfp.ptp.use_cluster_for_subdomain", false);
  LoadNumbers(all.ptp, kPtpKeys);

  all.syslog = ReadRemoteSyslogSettings();
  all.snmp = ReadSnmpSettings();
  all.redundancy = ReadRedundancyKeys();
}

Change ChangeSetting(std::string_view key, std::string_view value) {
  IpRfpSettings& all = settings();
  if (key == "redundancy.mode" || key == "redundancy.peer") {
    all.redundancy = ReadRedundancyKeys();
    return Change::kServerList;
  }
  if (key.starts_with("log.syslog.")) {
    all.syslog = ReadRemoteSyslogSettings();
    return Change::kServerList;
  }
  if (key == "security.allow_new_rfp") all.allow_new_rfp = value == "true";
  if (key == "rfp.default_sync_type") all.default_sync_type = Choice(kSyncTypes, value);
  ChangeNumber(all.radio, kRadioKeys, key, LeadingNumber(value));
  ChangeNumber(all, kQosKeys, key, LeadingNumber(value));
  ChangeNumber(all.ptp, kPtpKeys, key, LeadingNumber(value, 0));
  return Change::kForLater;
}

}  // namespace ip_rfp
