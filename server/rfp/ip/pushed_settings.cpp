// The settings on their way to the base stations: all of them at a start-up, the server list and the radio
// settings also when they change.
#include "proto/signal/ccf.h"
#include "server/core/identity.h"
#include "server/dect/dect.h"
#include "server/rfp/ip/links.h"
#include "server/rfp/ip/settings.h"
#include "server/rfp/ip/startup.h"

// Sets an optional field unless the value is the one that stands for "not set".
#define PB_SET_UNLESS(message, field, value, not_set) \
  ((value) == (not_set) ? void() : void(PB_SET(message, field, value)))

namespace ip_rfp {
namespace {

using namespace rfp_link;

constexpr uint64_t kMultiframeMilliseconds = 160;

// How long a base station does without multicast before it gives its link up. The times differ, so that all
// do not come back at once.
uint32_t MulticastTimeout(RfpNo rfp) { return 120'000 + rfp * 60'000 / kRfpCount; }

uint64_t DectFrameNumber() {
  if (const auto housekeeping = GetHousekeepingData())
    return housekeeping->multiframe * kMultiframeMilliseconds;
  LogMessage(kLogCritical, "'%s' not found!!\n", "GetMultiFrameNumber");
  return 0;
}

Rfp__RemoteSyslog* RemoteSyslog(pb::Arena& arena) {
  const RemoteSyslogSettings& syslog = settings().syslog;
  auto& message = arena.New(rfp__remote_syslog__init);
  FillRemoteSyslog(arena, message, syslog, syslog.to_rfps && !syslog.host.empty());
  return &message;
}

// What StartupAck and ServerList have in common.
void FillServers(pb::Arena& arena, auto& message, const IpRfpRecord& record) {
  FillServerList(arena, message, settings().redundancy, record.own_address);
  if (!IsLocalBaseStation(record)) message.remote_syslog = RemoteSyslog(arena);
}

Rfp__SNMP* Snmp(pb::Arena& arena) {
  auto& message = arena.New(rfp__snmp__init);
  FillSnmp(arena, message, settings().snmp);
  return &message;
}

Rfp__PTP* Ptp(pb::Arena& arena, uint32_t cluster) {
  const PtpSettings& ptp = settings().ptp;
  auto& message = arena.New(rfp__ptp__init);
  PB_SET(message, transport, ptp.transport);
  PB_SET(message, subdomain, ptp.subdomain + (ptp.cluster_in_subdomain ? cluster : 0));
  PB_SET_UNLESS(message, tos, ptp.tos, PtpSettings::kNoMarking);
  PB_SET_UNLESS(message, cos, ptp.cos, PtpSettings::kNoMarking);
  PB_SET_UNLESS(message, max_offset, ptp.max_offset, 0);
  PB_SET_UNLESS(message, max_dev, ptp.max_dev, 0);
  PB_SET_UNLESS(message, delay_history, ptp.delay_history, 0);
  PB_SET_UNLESS(message, offset_filter, ptp.offset_filter, 0);
  PB_SET_UNLESS(message, rate_filter, ptp.rate_filter, 0);
  PB_SET_UNLESS(message, delay_max, ptp.delay_max, 0);
  return &message;
}

void FillRadioTuning(Rfp__Dect& dect) {
  constexpr uint8_t kNotSet = RadioTuning::kNotSet;
  const RadioTuning& radio = settings().radio;
  PB_SET_UNLESS(dect, bmc_debug, radio.bmc_debug, kNotSet);
  PB_SET_UNLESS(dect, fp_sync_no_lock_reset_time, radio.no_lock_reset_time, kNotSet);
  PB_SET_UNLESS(dect, sync_no_lock_reset_wait_for_no_active_calls, radio.no_lock_reset_waits_for_calls,
                kNotSet);
  PB_SET_UNLESS(dect, allow_for_dummy_on_neighbour_slot, radio.dummy_on_neighbour_slot, kNotSet);
  PB_SET_UNLESS(dect, scan_for_rssi_when_tx_dummy_bearer_idle, radio.scan_when_dummy_idle, kNotSet);
  PB_SET_UNLESS(dect, handover_info, radio.handover_info, kNotSet);
  PB_SET_UNLESS(dect, handover_mask, radio.handover_mask, kNotSet);
  PB_SET_UNLESS(dect, max_allowed_rssi_in_dummy_bearer_tx_direction, radio.max_dummy_rssi, kNotSet);
}

// What Dect and PreLoadReq have in common.
void FillRfConfiguration(auto& message) {
  const RfConfiguration& rf = settings().rf;
  PB_SET(message, higher_layer_cap, rf.higher_layer_capabilities);
  PB_SET(message, rf_carrier_enabled_mask, rf.carrier_mask);
  PB_SET(message, global_tx_power, rf.global_tx_power);
}

Rfp__Dect* Dect(pb::Arena& arena, const IpRfpRecord& record) {
  const RfpRecordImage& image = record.image;
  auto& dect = arena.New(rfp__dect__init);
  PB_SET(dect, ari, arena.Data(GetSystemAri()));
  PB_SET(dect, rpn, image.rpn);
  PB_SET_UNLESS(dect, region, settings().region, RFP__REGION__UNKNOWN);
  PB_SET(dect, sync_type, image.sync_type);
  if (record.syncs_by_radio() && image.auto_sync_master) {
    PB_SET(dect, auto_sync_master, true);
  } else if (record.syncs_by_radio()) {
    PB_SET(dect, primary_sync_master, image.primary_sync_rpn);
    PB_SET(dect, secondary_sync_master, image.secondary_sync_rpn);
  }
  FillRadioTuning(dect);
  FillRfConfiguration(dect);
  PB_SET_UNLESS(dect, local_tx_power, image.local_tx_power, 0);
  PB_SET(dect, external_antenna_mode, image.external_antenna_mode);
  return &dect;
}

Rfp__PreLoadReq& PreLoadReq(pb::Arena& arena) {
  auto& request = arena.New(rfp__pre_load_req__init);
  PB_SET(request, rfpi, arena.Data(GetSystemAri()));
  FillRfConfiguration(request);
  return request;
}

const IpRfpRecord* FirstUp(bool (*matches)(const IpRfpRecord&)) {
  for (const IpRfpRecord& record : Slots()) {
    if (record.up() && matches(record)) return &record;
  }
  return nullptr;
}

void WarnAboutGlobalTxPower() {
  if (const IpRfpRecord* record = FirstUp(IgnoresGlobalTxPower)) {
    LogMessage(
        kLogWarning,
        "The Server is controlling overall system TX power, this is NOT supported by some base stations "
        "e.g. RFP:%d (%s). These will continue transmitting at factory default.",
        record->number(), record->image.description.str().c_str());
  }
  if (const IpRfpRecord* record = FirstUp(LosesLocalTxPower)) {
    LogMessage(kLogWarning,
               "The Server is controlling overall system TX power. This will override base stations with a "
               "different local TX power setting configured e.g. RFP:%d (%s).",
               record->number(), record->image.description.str().c_str());
  }
}

}  // namespace

bool IgnoresGlobalTxPower(const IpRfpRecord& record) {
  return settings().rf.global_tx_power != 0 && !record.has_capability(RFP__CAPABILITIES__TX_POWER_CONTROL);
}

bool LosesLocalTxPower(const IpRfpRecord& record) {
  const uint8_t global = settings().rf.global_tx_power;
  const uint8_t local = record.image.local_tx_power;
  return global != 0 && local != 0 && local != global;
}

bool SendStartupAck(IpRfpRecord& record) {
  const IpRfpSettings& all = settings();
  pb::Arena arena;
  auto& ack = arena.New(rfp__startup_ack__init);
  if (!IsLocalBaseStation(record)) {
    PB_SET(ack, datetime, GetTime().count());
    ack.timezone = arena.Text(all.timezone);
    ack.snmp = Snmp(arena);
  }
  FillServers(arena, ack, record);
  PB_SET(ack, srtp, all.srtp);
  PB_SET(ack, rtp_base_port, all.rtp_base_port);
  PB_SET(ack, signaling_tos, all.signaling_tos);
  PB_SET(ack, signaling_vlan_cos, all.signaling_vlan_cos);
  PB_SET(ack, channels, GetIpRfpChannelCount());
  if (IsMulticastOn()) {
    ack.multicast_address = RfpSockAddrToPb(arena, all.multicast_address);
    PB_SET(ack, multicast_timeout, MulticastTimeout(record.number()));
  }
  ack.dect = Dect(arena, record);
  ack.ptp = Ptp(arena, record.image.cluster);
  PB_SET(ack, dect_frame_number, DectFrameNumber());
  return IpRfpSendMessage(record, kStartupAck, ack.base);
}

void IpRfpSendServerList() {
  for (IpRfpRecord& record : Slots()) {
    if (!record.up()) continue;
    pb::Arena arena;
    auto& list = arena.New(rfp__server_list__init);
    FillServers(arena, list, record);
    IpRfpSendMessage(record, kServerList, list.base);
  }
}

void SendLocalTxPower(IpRfpRecord& record) {
  pb::Arena arena;
  Rfp__PreLoadReq& request = PreLoadReq(arena);
  PB_SET(request, local_tx_power, record.image.local_tx_power);
  IpRfpSendMessage(record, kPreLoadReq, request.base);
}

void OnRfConfiguration(const Signal& signal) {
  const auto* request = signal.As<CcfMeRfConfigReq>();
  if (!request) return;
  const bool new_power = request->global_tx_power != settings().rf.global_tx_power;
  settings().rf = {request->higher_layer_capabilities, request->carrier_mask, request->global_tx_power};
  if (new_power) WarnAboutGlobalTxPower();
  pb::Arena arena;
  IpRfpBroadcast(kPreLoadReq, PreLoadReq(arena).base, Route::kTcp);
}

}  // namespace ip_rfp
