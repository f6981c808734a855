// The fixed parts that each wired RFP of generation 5 or later hears, of this system and of others, with the
// running average of their signal level, for site planning.
#include <algorithm>
#include <array>

#include "lib/qsf/log.h"
#include "proto/emd/rfp_management.h"
#include "proto/signal/wired_rfp.h"
#include "server/admin/admin.h"
#include "server/core/trace.h"
#include "server/dect/dect.h"
#include "server/rfp/wired.h"
#include "server/rfp/wired/management.h"

namespace wired {
namespace {

constexpr size_t kEntries = 100;
constexpr uint16_t kMaxAge = 2016;  // walks of five minutes: a week
constexpr uint8_t kHighestLevel = 110;
constexpr int kFirstHearingGeneration = 5;
constexpr uint8_t kAriClassA = 0;
constexpr uint8_t kAriClassB = 1;

struct RssiEntry {
  Ari rfpi{};  // the ARI class in the high nibble of the first octet
  uint8_t rssi = 0;
  uint16_t age = 0;

  bool empty() const { return rfpi[0] == 0 && rfpi[1] == 0 && rfpi[2] == 0 && rfpi[3] == 0; }
  uint32_t ari() const { return uint32_t{rfpi[0]} << 24 | rfpi[1] << 16 | rfpi[2] << 8 | rfpi[3]; }
};

using RssiTable = std::array<RssiEntry, kEntries>;  // strongest first

struct RssiTables {
  std::array<RssiTable, kWiredRfpCount> own{};
  std::array<RssiTable, kWiredRfpCount> alien{};
};

RssiTables& Tables() {
  static RssiTables tables;
  return tables;
}

// Passes that stop as soon as one swaps nothing; after one report that is one or two.
template <typename Higher>
void Sort(RssiTable& table, bool backward_first, Higher higher) {
  const auto backward = [&] {
    bool swapped = false;
    for (size_t j = kEntries - 1; j > 0; --j)
      if (higher(table[j], table[j - 1])) std::swap(table[j], table[j - 1]), swapped = true;
    return swapped;
  };
  const auto forward = [&] {
    bool swapped = false;
    for (size_t i = 0; i + 1 < kEntries; ++i)
      if (higher(table[i + 1], table[i])) std::swap(table[i], table[i + 1]), swapped = true;
    return swapped;
  };
  if (backward_first) {
    while (backward() && forward()) {
    }
  } else {
    while (forward() && backward()) {
    }
  }
}

void Add(RssiTable& table, const Ari& rfpi, uint8_t rssi) {
  const auto found =
      std::find_if(table.begin(), table.end(), [&](const RssiEntry& e) { return e.rfpi == rfpi; });
  if (found != table.end()) {
    found->rssi = static_cast<uint8_t>((3 * found->rssi + rssi + 2) / 4);  // the new value weighs a quarter
    found->age = 0;
  } else {
    table.back() = {rfpi, rssi, 0};
  }
  Sort(table, true, [](const RssiEntry& a, const RssiEntry& b) { return a.rssi > b.rssi; });
}

void Age(RssiTable& table) {
  for (RssiEntry& entry : table)
    if (++entry.age > kMaxAge) entry = {};
}

void Encode(wire::Writer& out, const RssiEntry& entry) {
  const Octets<5>& o = entry.rfpi;
  const uint8_t ari_class = (o[0] >> 4) & 7;
  if (ari_class != kAriClassA && ari_class != kAriClassB) return;
  out.u8(static_cast<uint8_t>(entry.age / 12)).u8(ari_class);
  out.u8(static_cast<uint8_t>((o[1] & 0x0F) << 4 | o[2] >> 4))
      .u8(static_cast<uint8_t>((o[0] & 0x0F) << 4 | o[1] >> 4));
  if (ari_class == kAriClassA) {
    out.u8(static_cast<uint8_t>((o[3] & 0x07) << 5 | o[4] >> 3))
        .u8(static_cast<uint8_t>((o[2] & 0x07) << 5 | o[3] >> 3));
    out.u8((o[2] >> 3) & 1).u8(o[4] & 0x07);
  } else {
    out.u8(o[3]).u8(o[2] & 0x0F).u8(0).u8(o[4]);
  }
  out.u8(static_cast<uint8_t>(std::min<int>(static_cast<uint8_t>((entry.rssi + 6) * 2), kHighestLevel)));
}

}  // namespace

void OnNeighbourReport(const Signal& signal) {
  const auto* ind = signal.As<BifNeighbourInd>();
  if (!ind) return;
  if (ind->invalid != 0) return TracePrint(0, " ", "rfp_rssi_table format not valid\n");
  const Ari own = GetSystemAri();
  const bool own_system = AriToString(ByteView{ind->rfpi}.first(4)) == AriToString(ByteView{own}.first(4));
  const char* operation = own_system ? "add2ownrssitables" : "add2alienrssitables";
  if (ind->rfp >= kWiredRfpCount)
    return LogMessage(2, "%s - Invalid wired RfpNo = %d", operation, ind->rfp.value());
  Add((own_system ? Tables().own : Tables().alien)[ind->rfp], ind->rfpi, ind->rssi);
}

void AgeRssiTables(RfpNo rfp) {
  if (rfp >= kWiredRfpCount)
    return LogMessage(2, "%s RfpNo to large %d ", "increas_age_delete_too_old_rssi_values", rfp);
  Age(Tables().own[rfp]);
  Age(Tables().alien[rfp]);
}

void HandleRssiGetTableReq(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const RfpNo rfp = in.le16();
  const uint8_t which = in.u8();
  if (!in.ok()) return LogMalformedEmd(request);
  if (rfp >= kWiredRfpCount) return LogMessage(2, "%s RfpNo to large %d ", "handle_rssi_get_table_req", rfp);
  wire::Writer out;
  if (GetRfpGeneration(rfp) < kFirstHearingGeneration) {
    SendEmdAnswer(request, EMD_FROM_RFP_MANAGEMENT, out.le16(rfp).u8(kRfpResultNotUp).u8(which).view());
    if (GetLineRfpState(rfp) == kRfpUp)
      TracePrint(
          0, " ",
          "RFP %d - you need a newer generation of base stations to detect other base stations or repeaters, "
          "or the base station is not up & running\n",
          rfp);
    return;
  }
  RssiTable table = (which == 0 ? Tables().own : Tables().alien)[rfp];
  // Empty entries go last and the fixed parts of one system come together.
  Sort(table, false, [](const RssiEntry& a, const RssiEntry& b) { return a.ari() > b.ari(); });
  out.le16(rfp).u8(kRfpResultDone).u8(which);
  for (const RssiEntry& entry : table) {
    if (entry.empty()) break;
    Encode(out, entry);
  }
  SendEmdAnswer(request, EMD_FROM_RFP_MANAGEMENT, out.view());
}

}  // namespace wired
