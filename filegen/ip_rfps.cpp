// The IP base stations of the configuration report: the list of those configured, what each hears and
// whether it hears its synchronisation sources well, the sources every air-synchronised one can take, and a
// search for chains of sources that run in a loop. Also their default settings, in the settings report.
#include "filegen/hardware.h"
#include "filegen/report_files.h"
#include "filegen/sections.h"
#include "lib/qsf/text.h"
#include "proto/emd/admin_options.h"

namespace filegen {
namespace hw {
namespace {

constexpr size_t kRecordSize = 209;
constexpr size_t kSyncTextSize = 31;
constexpr uint8_t kNormal = 5;
constexpr uint8_t kAirSync = 2;
constexpr uint8_t kNeedsUpdate = 4;
constexpr uint8_t kFreeRunning = 9;
constexpr uint8_t kSearching = 4;
constexpr uint8_t kRadio = 0;
constexpr uint8_t kLan = 2;
constexpr uint8_t kLanWithRadio = 3;
constexpr uint8_t kFarTooWeak = 69;  // dB; below it
constexpr uint8_t kTooWeak = 75;     // dB; up to it

struct IpRfpInfo {
  uint16_t rfp;
  uint8_t rpn;
  uint32_t serial;
  uint8_t type;
  uint8_t state;
  std::string description, hw_pcs, sw_pcs, sync_text;
  bool external_antenna;
  uint8_t primary, secondary;
  uint32_t lost_sync;
  std::string pid, address;
};

std::string Cut(std::string_view text, size_t size) { return std::string{text.substr(0, size)}; }
bool SameLow6(unsigned a, unsigned b) { return (a & 0x3F) == (b & 0x3F); }

IpRfpInfo ReadRecord(wire::Reader& in) {
  IpRfpInfo i{};
  i.rfp = in.le16();
  i.rpn = in.u8();
  i.serial = in.le32();
  i.type = in.u8();
  in.skip(4);
  i.state = in.u8();
  i.description = Cut(in.fixed_text(26), 25);
  i.hw_pcs = Cut(in.fixed_text(8), 19);
  i.sw_pcs = Cut(in.fixed_text(16), 19);
  i.sync_text = Cut(in.fixed_text(64), kSyncTextSize);
  i.external_antenna = in.u8() == 1;
  i.primary = in.u8();
  i.secondary = in.u8();
  i.lost_sync = in.le32();
  in.skip(4);
  i.pid = Cut(in.fixed_text(17), 19);
  i.address = Cut(in.fixed_text(46), 45);
  in.skip(8);
  return i;
}

void StoreRecord(const IpRfpInfo& i) {
  HardwareTables& hw = Hardware();
  RfpRecord& r = hw.rfps[i.rfp];
  r.ip_type = i.type;
  hw.rpn_used[i.rpn] = true;
  r.own_rpn = i.rpn;
  r.primary = i.primary;
  r.secondary = i.secondary;
  r.lan_sync = EqualsIgnoreCase(i.sync_text, "LAN") ? 1 : 0;
  r.sync_text = i.sync_text;
  r.model = "IP-RFP";
  RfpFacts& facts = FactsOf(i.rfp);
  facts.lost_sync = static_cast<int>(i.lost_sync);
  facts.air_sync = r.lan_sync == 0;
}

void WriteRecord(std::string& out, const IpRfpInfo& i) {
  const RfpRecord& r = Hardware().rfps[i.rfp];
  if (i.type == kNormal) {
    out += Format("%3d/%03Xh  %3d/%02Xh       %-14s  %-9s  %-9s  %-22s  %-20d %-20s %-20s %s", i.rfp, i.rfp,
                  i.rpn, i.rpn, i.sync_text.c_str(), i.hw_pcs.c_str(), i.sw_pcs.c_str(), i.pid.c_str(),
                  static_cast<int>(i.serial), i.external_antenna ? "Yes" : "No", i.description.c_str(),
                  i.address.c_str());
    if (i.primary == i.rpn && i.secondary == i.rpn && !r.lan_sync) out += "  (Synch master)";
    out += "\n";
  } else {
    out += Format("%3d/%03Xh  %3X \n", i.rfp, i.rfp, i.rpn);
    if (i.type == kNeedsUpdate) {
      AddWarning(
          Format("Be aware that RFP %d (%03Xh) [rpn %d] needs a firmware update.\n", i.rfp, i.rfp, i.rpn));
    }
  }
  if (r.lan_sync) return;
  if (i.state == kFreeRunning) {
    AddWarning(Format("Be aware that RFP %d (%03Xh) [rpn %d] synchronization is set to FREE RUNNING.\n",
                      i.rfp, i.rfp, i.rpn));
  } else if (i.state == kSearching) {
    AddWarning(Format("Be aware that RFP %d (%03Xh) [rpn %d] is searching for synchronization source.\n",
                      i.rfp, i.rfp, i.rpn));
  }
}

// --- What an IP base station hears

bool IsMaster(const RfpRecord& r) {
  return r.primary == r.own_rpn && r.secondary == r.own_rpn && r.own_rpn < 256;
}
bool AirSyncs(const RfpRecord& r) {
  return (r.ip_type == kNormal || r.ip_type == kAirSync) && r.own_rpn < 256;
}

void WarnOfWeakSource(uint16_t r, uint8_t q, uint8_t rssi, bool primary) {
  const int p = Hardware().rfps[r].own_rpn;
  if (rssi < kFarTooWeak) {
    AddWarning(
        primary
            ? Format("IP-RFP %d (%03Xh) [rpn %d] primary synch source rpn %d is far too weak. RSSI value is "
                     "%d dB \n",
                     r, r, p, q, rssi)
            : Format("IP-RFP %d (%03Xh) [rpn %d] second synch source rpn %d is far too weak. RSSI value is "
                     "%d dB \n",
                     r, r, p, q, rssi));
  } else if (rssi <= kTooWeak) {
    AddWarning(
        primary
            ? Format("IP-RFP %d (%03Xh) [rpn %d] primary synch source rpn %d is too weak. RSSI value is %d "
                     "dB \n",
                     r, r, p, q, rssi)
            : Format(
                  "IP-RFP %d (%03Xh) [rpn %d] second synch source rpn %d is too weak. RSSI value is %d dB \n",
                  r, r, p, q, rssi));
  }
}

void WarnOfUnseenSources(uint16_t r, bool primary_seen, bool secondary_seen) {
  const RfpRecord& record = Hardware().rfps[r];
  if (IsMaster(record)) return;
  const int p = record.own_rpn;
  if (!primary_seen && secondary_seen) {
    AddWarning(Format("IP-RFP %d (%03Xh) [rpn %d]: Primary synch source [rpn %d] not seen by IP-RFP \n", r, r,
                      p, record.primary));
  } else if (!primary_seen && !secondary_seen) {
    AddWarning(Format(
        "IP-RFP %d (%03Xh) [rpn %d]: Primary synch source [rpn %d] and secondary synch source [rpn %d] "
        "not seen by IP-RFP \n",
        r, r, p, record.primary, record.secondary));
  } else if (primary_seen && !secondary_seen) {
    AddWarning(Format("IP-RFP %d (%03Xh) [rpn %d]: Secondary synch source [rpn %d] not seen by IP-RFP \n", r,
                      r, p, record.secondary));
  }
}

// --- Synchronisation chains

bool IsCandidate(uint16_t r) {
  const RfpRecord& record = Hardware().rfps[r];
  return AirSyncs(record) && record.lan_sync == 0;
}

std::string SourceOptions(uint16_t r) {
  const HardwareTables& hw = Hardware();
  const RfpRecord& record = hw.rfps[r];
  const uint8_t s1 = record.primary;
  const uint8_t s2 = record.secondary;
  const auto matched = [&](unsigned rpn) -> int {
    if (rpn == s1) return s1;
    if (s2 != s1 && rpn == s2) return s2;
    return -1;
  };
  std::string line = Format("RFP %d (%03Xh) [rpn %d] synch source options: ", r, r, record.own_rpn);
  for (int w = kRfps - 1; w >= 0; --w) {
    const auto rfp = static_cast<uint16_t>(w);
    if (rfp < kWiredRfps) {
      const uint8_t state = LineStateOf(rfp);
      if (matched(rfp % 256) >= 0 && (state == 1 || state == 2)) line += Format("%d/%03Xh; ", w, w);
    } else if (const int rpn = matched(hw.rfps[rfp].own_rpn); rpn >= 0) {
      line += Format("%d/%03Xh[%d]; ", w, w, rpn);
    }
  }
  return line + "\n";
}

using Visited = std::bitset<kRfps>;

// Depth first from x, whether the chain of sources comes back to the RPN p it started from.
bool SyncLoopFrom(uint16_t x, uint8_t p, Visited& visited) {
  if (x < kWiredRfps) return false;
  const HardwareTables& hw = Hardware();
  const RfpRecord& rx = hw.rfps[x];
  if (IsMaster(rx)) return false;
  if (rx.primary == p || rx.secondary == p) return true;
  bool loop = false;
  for (int y = kRfps - 1; y >= kFirstIpRfp && !loop; --y) {
    const auto ry = static_cast<uint16_t>(y);
    const RfpRecord& record = hw.rfps[ry];
    if (ry == x || !AirSyncs(record)) continue;
    if (record.own_rpn == rx.primary) {
      if (visited[ry]) return false;
      visited[ry] = true;
      loop = SyncLoopFrom(ry, p, visited);
    }
    if (!loop && rx.secondary != rx.primary && record.own_rpn == rx.secondary) {
      if (visited[ry]) return loop;
      visited[ry] = true;
      loop = SyncLoopFrom(ry, p, visited);
    }
  }
  return loop;
}

void FindSyncLoops() {
  AddWarning(
      "IP basestations using air-sync : The build in synchronization chain loop detector can not\n"
      "                                 be precise if repeaters are included in the chain or rpn numbers are "
      "reused. ");
  AddWarning(
      "IP basestations using air-sync: A repeater can camouflage a synchronization loop for the loop "
      "detector.\n"
      "                                Reuse of rpn can make the loop detector indicate loops that aren't "
      "there.\n");
  for (uint16_t r = kFirstIpRfp; r < kRfps; ++r) {
    if (!IsCandidate(r)) continue;
    const uint8_t p = static_cast<uint8_t>(Hardware().rfps[r].own_rpn);
    Visited visited;
    if (!SyncLoopFrom(r, p, visited)) continue;
    AddWarning(Format(
        "The synchronization chain for IP-RFP %d (%03Xh) [rpn %d] is a possible loop, please "
        "investigate\nSynchronization loop is not allowed and will make the installation malfunction\n",
        r, r, p));
  }
}

void ListSyncChains() {
  std::string out;
  for (uint16_t r = kFirstIpRfp; r < kRfps; ++r) {
    if (!IsCandidate(r)) continue;
    if (out.empty()) out = "\n";
    const RfpRecord& record = Hardware().rfps[r];
    out += IsMaster(record) ? Format("RFP %d (%03Xh) [rpn %d] is a synch master \n", r, r, record.own_rpn)
                            : SourceOptions(r);
  }
  if (!out.empty()) {
    if (ReportFile file{kConfigurationFile}) {
      file.Write(out);
    } else {
      FileGenTrace(2, " ", "%s %d Can not open %s\n", kUnit, __LINE__, kConfigurationFile);
    }
  }
  FindSyncLoops();
  ReportSequencer();
}

void HandleIpRfpInfo(const EmdMessage& answer) {
  HardwareTables& hw = Hardware();
  wire::Reader in{answer.payload};
  const bool last = in.u8() != 0 || !in.ok();  // an answer too short for its flag ends the list
  const uint16_t count = in.le16();
  ReportFile file{kConfigurationFile};
  if (!file) {
    FileGenTrace(2, " ", "%s %d Can not open %s\n", kUnit, __LINE__, kConfigurationFile);
  } else {
    std::string out;
    if (!hw.ip_heading_written && count > 0) {
      hw.ip_heading_written = true;
      out += "\nConfigured IP base stations: \n";
      out += Format("%-10s  %-10s  %-14s  %-9s  %-9s  %-22s  %-20s %-20s %-20s %s\n", "RFP no.", "RPN",
                    "Synch string", "HW PCS", "SW PCS", "P-ID", "Serial number", "Ext. Antenna",
                    "Description", "IP Address");
    }
    for (uint16_t n = 0; n < count && in.remaining() >= kRecordSize; ++n) {
      const IpRfpInfo info = ReadRecord(in);
      if (info.rfp < kFirstIpRfp || info.rfp >= kRfps) continue;
      StoreRecord(info);
      WriteRecord(out, info);
    }
    out += " \n";
    file.Write(out);
  }
  if (!last) return;
  if (file) {
    file.Write("Note: To insure handover between Digital base stations and IP base stations,\n");
    file.Write(
        "IP base stations (or chains of IP base stations) must have digital base station as synch source\n");
  }
  file.Close();
  ReportSequencer();
}

void HandleIpRfpRssi(const EmdMessage& answer) {
  HardwareTables& hw = Hardware();
  const ByteView payload = answer.payload;
  wire::Reader in{payload};
  uint16_t r = in.le16();
  if (!in.ok() || r < kFirstIpRfp || r >= kRfps) r = hw.ip_radio_rfp;
  const auto at = [&](size_t offset) -> uint8_t { return offset < payload.size() ? payload[offset] : 0; };
  const uint8_t p = at(76);
  const uint8_t t = at(82);
  const size_t listed = at(88);
  const size_t entries = std::min(listed, payload.size() > 89 ? (payload.size() - 89) / 11 : 0);
  RfpRecord& record = hw.rfps[r];
  record.lan_sync = t == kLan || t == kLanWithRadio ? 1 : 0;
  FactsOf(r).air_sync = record.lan_sync == 0;
  const bool air = t == kRadio || t == kLanWithRadio;
  const uint8_t s1 = record.primary;
  const uint8_t s2 = record.secondary;
  std::string out;
  if (entries == 0) {
    out = Format(
        "\n   Base station(s) or repeater(s) belonging to this installation detected by IP-RFP %d/%03Xh (RPN "
        "%d) : No data\n",
        r, r, p);
  } else {
    out = Format(
        "\n   Base station(s) or repeater(s) belonging to this installation detected by IP-RFP %d/%03Xh (RPN "
        "%d): \n",
        r, r, p);
    out += "   RPN/RPN    RSSI (dB)   Offset \n";
    bool primary_seen = false;
    bool secondary_seen = false;
    wire::Reader list{payload.subspan(89, entries * 11)};
    for (size_t i = 0; i < entries; ++i) {
      const uint8_t q = list.u8();
      list.skip(1);
      const uint8_t v = list.u8();
      const std::string offset{list.fixed_text(8)};
      out += Format(" %5d/%02Xh    %3d         %-4s ", q, q, v, offset.c_str());
      if (q == p) {
        out += Format("%s ", " - ERROR !!!!!- DUPLICATE RPN \n");
        AddWarning(
            Format("IP-RFP %4d/%03Xh has seen duplicated RPN %d/%02x with RSSI %3d \n", r, r, q, q, v));
      } else if (SameLow6(q, p) && !hw.rfp_offset) {
        out += Format("%s ", " - WARNING - offset 64 \n");
        AddWarning(
            Format("IP-RFP %4d/%03Xh with RPN %d/%02X has seen RPN %d/%02X with offset 64, 128 or 192 with "
                   "RSSI %3d \n",
                   r, r, p, p, q, q, v));
      } else if (air && q == s1) {
        out += s2 == s1 ? " ( primary & secondary synch source )\n" : " ( primary synch source )\n";
        primary_seen = true;
        secondary_seen = secondary_seen || s2 == s1;
      } else if (air && q == s2 && s2 != 0) {
        out += " ( secondary synch source )\n";
        secondary_seen = true;
      } else {
        out += "\n";
      }
      if (air && q != r % 256) {
        if (q == s1) WarnOfWeakSource(r, q, v, true);
        if (q == s2) WarnOfWeakSource(r, q, v, false);
      }
    }
    if (air) WarnOfUnseenSources(r, primary_seen, secondary_seen);
  }
  if (ReportFile file{kConfigurationFile}) {
    file.Write(out);
  } else {
    FileGenTrace(2, " ", "%s %d Can not open %s\n", kUnit, __LINE__, kConfigurationFile);
  }
  ReadOwnRssiTableLanRfp(static_cast<uint16_t>(r + 1));
}

const char* YesNo(uint8_t flag) { return flag ? "Yes" : "No"; }

template <size_t N>
const char* ValueText(const char* const (&texts)[N], uint8_t value) {
  return value < N && texts[value] ? texts[value] : "unknown";
}

void HandleDefaultIpRfpConfig(const EmdMessage& answer) {
  static constexpr const char* kTxPower[] = {
      "Default",        "0 dBm (1 mW)",    "2 dBm (1,6 mW)",  "4 dBm (2,5 mW)",  "6 dBm (4 mW)",
      "8 dBm (6,3 mW)", "10 dBm (10 mW)",  "12 dBm (16 mW)",  "14 dBm (25 mW)",  "16 dBm (40 mW)",
      "18 dBm (63 mW)", "20 dBm (100 mW)", "22 dBm (158 mW)", "24 dBm (250 mW)",
  };
  static constexpr const char* kSyncTypes[] = {"Radio", "Free running", "LAN"};
  static constexpr const char* kRegions[] = {"Europa", nullptr, "South America", nullptr, "USA"};
  static constexpr const char* kLanProtocols[] = {"Ethernet", "IPv4", "IPv6"};
  wire::Reader in{answer.payload};
  const uint8_t region = in.u8();
  const uint8_t allow_new = in.u8();
  const uint8_t encryption = in.u8();
  const uint8_t multicast = in.u8();
  const std::string address{in.fixed_text(43)};
  const uint16_t ttl = in.le16();
  const uint8_t tx_power = in.u8();
  const uint8_t sync_type = in.u8();
  const uint8_t lan_protocol = in.u8();
  if (ReportFile file{kSettingsFile}) {
    file.Write("Default IP base station settings:\n");
    file.Print("Allow new IP base stations: %s \n", YesNo(allow_new));
    file.Print("Media encryption (SRTP): %s \n", YesNo(encryption));
    file.Print("Multicast signaling: %s \n", YesNo(multicast));
    file.Print("Multicast address: %s \n", address.c_str());
    file.Print("Multicast TLL: %d \n", ttl);
    file.Print("TX power: %s \n", ValueText(kTxPower, tx_power));
    file.Print("Default sync type: %s \n", ValueText(kSyncTypes, sync_type));
    file.Print("Region: %s \n", ValueText(kRegions, region));
    file.Print("Protocol for LAN sync: %s \n", ValueText(kLanProtocols, lan_protocol));
    file.Write("\n");
  } else {
    CannotOpenFile();
  }
  ReportSequencer();
}

}  // namespace

void ReadOwnRssiTableLanRfp(uint16_t start_rfp) {
  if (start_rfp < kFirstIpRfp) {
    FileGenTrace(2, " ", "%s called with start_rfp %d\n", "ReadOwnRssiTableLanRfp", start_rfp);
    return ReportSequencer();
  }
  HardwareTables& hw = Hardware();
  for (uint16_t m = start_rfp; m < kRfps; ++m) {
    if (hw.rfps[m].ip_type != kNormal) continue;
    hw.ip_radio_rfp = m;
    return SendEmdRequest(AdminOptionsEvent, IP_RFP_DATA_REQ, wire::Writer{}.le16(m).view());
  }
  FileGenTrace(5, " ", "No more IP-RFP to read own RSSI from (%d)\n", start_rfp);
  ListSyncChains();
}

}  // namespace hw

// The answers about IP base stations, each to its section.
void OnLanRfps(const EmdMessage& answer) {
  switch (answer.sub_event) {
    case 0x21: return hw::HandleIpRfpInfo(answer);
    case 0x27: return hw::HandleIpRfpRssi(answer);
    case 0x31: return hw::HandleDefaultIpRfpConfig(answer);
    case INVENTORY_CFM:
    case 0x71: return ReportSequencer();
    default: return;
  }
}

}  // namespace filegen
