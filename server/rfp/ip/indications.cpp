#include "server/rfp/ip/indications.h"

#include <cinttypes>

#include "lib/qsf/text.h"
#include "lib/wire/reader.h"
#include "server/core/trace.h"
#include "server/dect/dect.h"
#include "server/rfp/ip/links.h"

namespace ip_rfp {
namespace {

// --- Synchronisation

unsigned RssiForDisplay(uint8_t rssi) { return 2 * (std::min<unsigned>(rssi, 49) + 6); }

void StoreSync(IpRfpRecord& record, const Rfp__LinkInfoInd& ind) {
  record.image.link_info = pb::NumberOf(ind.link_info_status);
  record.image.locked_to_rpn = ind.has_locked_to_rpn ? ind.locked_to_rpn : kNotLockedToRpn;
  record.image.rssi = static_cast<uint8_t>(ind.rssi);
}

void OnSyncLost(IpRfpRecord& record, const Rfp__LinkInfoInd& ind) {
  LogRfp(kLogInfo, record, "Lost sync");
  TracePrint(2, " ", "IP-RFP %03d (%03Xh) Lost sync\n", record.number(), record.number());
  NotifyMonitor(record, MONITOR_RFP_SYNC_LOST_ind);
  StoreSync(record, ind);
}

void OnRadioSync(IpRfpRecord& record, const Rfp__LinkInfoInd& ind, const char* source) {
  LogRfp(record.image.link_info == kNoSync ? kLogInfo : kLogDebug, record,
         "Synchronized to %s RPN:%u, RSSI:%u ACrc:0x%02x", source, ind.locked_to_rpn,
         RssiForDisplay(ind.rssi), ind.a_crc);
  StoreSync(record, ind);
}

void OnLanSync(IpRfpRecord& record, const Rfp__LinkInfoInd& ind) {
  StoreSync(record, ind);
  if (!ind.has_locked_to_rpn || !ind.has_locked_to_ari)
    return LogRfp(kLogWarning, record, "Synchronized to non-DECT system as LAN slave.");
  Ari ari{};
  if (wire::CopyBytes(pb::BytesOf(ind.locked_to_ari), ari) == ari.size() && ari == GetSystemAri())
    return LogRfp(kLogInfo, record, "Synchronized as LAN slave to RPN:%u", ind.locked_to_rpn);
  LogRfp(kLogWarning, record, "Synchronized as LAN slave to foreign DECT system ARI:%s RPN:%u",
         AriToString(ari).c_str(), ind.locked_to_rpn);
  record.image.locked_to_rpn = kNotLockedToRpn;
}

// --- Disturbers

// After one flag bit come the access-rights class, the rest of the ARI, and an RPN of 3 (class A) or 8 bits.
std::string RfpiText(ByteView bytes) {
  Octets<5> p{};
  const bool whole = wire::CopyBytes(bytes, p) == p.size();
  const std::string hex = Format("[0x%02x%02x%02x%02x-%02x]", p[0], p[1], p[2], p[3], p[4]);
  const uint64_t rfpi = uint64_t{wire::Reader{p}.be32() & 0x7FFFFFFF} << 8 | p[4];
  const uint64_t access_rights_class = rfpi >> 36;
  if (!whole || access_rights_class > 1) return "Invalid RFPI " + hex;
  if (access_rights_class == 0) return Format("%012" PRIo64 "-%02d %s", rfpi >> 3, p[4] % 8, hex.c_str());
  return Format("%011" PRIo64 "-%02d %s", rfpi >> 8 << 2, p[4], hex.c_str());
}

}  // namespace

void OnLinkInfoInd(IpRfpRecord& record, ByteView body) {
  const auto ind = Receive(rfp__link_info_ind__unpack, body, "LINK_INFO_IND",
                           [](const auto& m) { return m.has_link_info_status; });
  if (!ind) return;
  const bool on_lan = record.image.sync_type == RFP__DECT__SYNC_TYPE__LAN;
  const int signalling_level = record.image.link_info == kNoSync ? kLogDebug : kLogInfo;
  switch (pb::NumberOf(ind->link_info_status)) {
    case RFP__LINK__DOWN: return LogRfp(signalling_level, record, "DECT signaling link down");
    case RFP__LINK__UP: return LogRfp(signalling_level, record, "DECT signaling link up");
    case RFP__LINK__DECT_SYNC_LOST: return OnSyncLost(record, *ind);
    case RFP__LINK__DECT_SYNC_UP: return OnRadioSync(record, *ind, "primary");
    case RFP__LINK__DECT_SYNC_UP_ALTERNATE:
      return on_lan ? OnLanSync(record, *ind) : OnRadioSync(record, *ind, "secondary");
    case RFP__LINK__DECT_SYNC_UP_SELF:
      LogRfp(kLogInfo, record, on_lan ? "Synchronized to self and LAN master." : "Synchronized to self.");
      return StoreSync(record, *ind);
    case RFP__LINK__DECT_RADIO_BUSY:
      LogRfp(kLogInfo, record, "Busy.");
      return NotifyMonitor(record, MONITOR_RFP_BUSY_ind);
    case RFP__LINK__DECT_RADIO_NOT_BUSY: return LogRfp(kLogInfo, record, "Not busy.");
    case RFP__LINK__DECT_PAGE_LIMITER_ENABLED:
      return LogRfp(kLogInfo, record, "Enabling rate limiter - start dropping pages.");
    case RFP__LINK__DECT_PAGE_LIMITER_DISABLED:
      return LogRfp(kLogInfo, record, "Disabling rate limiter - stop dropping pages.");
    case RFP__LINK__DECT_DIP_SLOT_NO_OUT_OF_SYNC:
      return LogRfp(kLogError, record, "DIP slot number out of sync - Resynching..");
    default: return LogRfp(kLogInfo, record, "Unknown DECT link info.");
  }
}

void OnExternalRfpiFoundInd(IpRfpRecord& record, ByteView body) {
  const auto ind =
      Receive(rfp__external_rfpi_found_ind__unpack, body, "EXTERNAL_RFPI_FOUND_IND",
              [](const auto& m) { return m.has_detect_count && m.has_rfpi && m.has_crc_result; });
  if (!ind) return;
  LogRfp(kLogDebug, record, "Disturbed %u times by foreign DECT system: %s Crc:%02x.", ind->detect_count,
         RfpiText(pb::BytesOf(ind->rfpi)).c_str(), ind->crc_result);
}

void OnMulticastNack(IpRfpRecord& record, ByteView body) {
  const auto nack = Receive(rfp__multicast_nack__unpack, body, "MULTICAST_NACK",
                            [](const auto& m) { return m.has_number; });
  if (nack) LogRfp(kLogWarning, record, "Failed to receive multicast sequence number %u", nack->number);
}

void OnAntennaInd(IpRfpRecord& record, ByteView body) {
  const auto ind = Receive(rfp__antenna_ind__unpack, body, "ANTENNA_IND");
  if (ind && ind->has_external_connected)
    record.image.external_antenna_connected = ind->external_connected != 0;
}

void OnLogMessage(IpRfpRecord& record, ByteView body) {
  const auto line = Receive(rfp__log_message__unpack, body, "LOG_MESSAGE");
  if (!line) return;
  const uint32_t theirs = pb::NumberOf(line->level);
  const int level = theirs <= RFP__LOG_LEVEL__INFO    ? static_cast<int>(theirs)
                    : theirs == RFP__LOG_LEVEL__DEBUG ? int{kLogDebug}
                                                      : int{kLogTrace};
  LogRfp(level, record, "%s", line->message ? line->message : "");
}

}  // namespace ip_rfp
