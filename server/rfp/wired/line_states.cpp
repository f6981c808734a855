// How a wired RFP's port goes up, down, dark for bad data, disabled, or becomes the second half of an
// 8-channel RFP, and what each change tells the statistics and the engineers.
#include <string>

#include "lib/qsf/text.h"
#include "proto/signal/bif.h"
#include "proto/signal/rfp_management.h"
#include "proto/signal/wired_rfp.h"
#include "server/core/statistics.h"
#include "server/core/trace.h"
#include "server/rfp/wired.h"
#include "server/rfp/wired/pairs.h"

namespace wired {
namespace {

// Applies each state change to the RFP's record and pair, then passes it on by signals, traces and
// statistics. HandleLineRfpStateChange first makes the number system-wide and checks it, then
// calls the handler for the new state. A down keeps the marks for bad data and for disabled by the
// user; an up replaces the first but keeps the second, so a disabled port is forced down again.
// Pairs must be stored before a second half is announced.
constexpr RfpNo kPortsPerShelf = 64;
constexpr uint8_t kChannelsPerPort = 4;

struct Location {
  int shelf;
  int slot;
  std::string connector;  // A1..A4 on the slot's first four ports, B1..B4 on the others
};

// A slot has 8 ports and a shelf 8 slots, both counted from 1. RFP 77 is on shelf 77 / 64 + 1 = 2,
// in slot 9 % 8 + 1 = 2, at connector B2, because 77 / 4 = 19 is odd and 77 % 4 + 1 = 2.
Location LocationOf(RfpNo rfp) {
  const char letter = (rfp / 4) % 2 == 0 ? 'A' : 'B';
  return {rfp / kPortsPerShelf + 1, (rfp / 8) % 8 + 1, Format("%c%d", letter, rfp % 4 + 1)};
}

void ForceDown(RfpNo rfp, uint16_t value) {
  auto disable = NewSignal<RfpDisableReq>();
  disable->rfp = rfp;
  SendSignal(std::move(disable), RFP_MANAGE_PROCESS_ID);
  auto indication = NewSignal<RfpLedReq>();
  indication->rfp = rfp;
  indication->state = 0;
  SendSignal(std::move(indication), RFP_MANAGE_PROCESS_ID);
  const Location at = LocationOf(rfp);
  TracePrint(
      2, "r", rfp,
      "RFP port %03d (%03Xh) (shelf %d, slot %d, connector %s) is disabled. So RFP is forced down, it was "
      "powering up (CDV %02d)\n",
      rfp, rfp, at.shelf, at.slot, at.connector.c_str(), value);
}

void OnUp(RfpNo rfp, uint16_t value) {
  LineRfpRecord& record = GetLineRfpTable()[rfp];
  // Read before the record is cleared, otherwise the user's disabling would be forgotten as soon
  // as the port powers up.
  const LineRfpState before = record.state;
  record = {};
  record.cable_delay = value;
  // Returns before channels, configuration read and up indication, so a disabled port is never
  // announced as up from here.
  if (before == kRfpDisabledByUser) {
    record.state = kRfpDisabledByUser;
    return ForceDown(rfp, value);
  }
  const Location at = LocationOf(rfp);
  TracePrint(2, "r", rfp,
             "RFP %03d (%03Xh) (shelf %d, slot %d, connector %s) is up. Cable delay value is %02d\n", rfp,
             rfp, at.shelf, at.slot, at.connector.c_str(), value);
  record.state = kRfpUp;
  record.channels = kChannelsPerPort;
  // A port that comes up starts with its own four channels; an 8-channel RFP needs a new
  // second-half report.
  DissolvePairOfFirstHalf(rfp);
  SendReadWiredRfpConfigReq(rfp, kConfigReadRfpUp);
  SendRfpUpDownInd(rfp, true);
}

// The first half keeps only its own four channels.
void OnSecondHalfDown(RfpNo rfp) {
  // Has to be looked up before the pair is dissolved at the end.
  const RfpNo first = FirstHalfOf(rfp);
  if (first < kWiredRfpCount) {
    LineRfpRecord& first_record = GetLineRfpTable()[first];
    // The record's channels change only while the first half is up, but its busy level goes back
    // to four in either case.
    if (first_record.state == kRfpUp) {
      TracePrint(2, "r", rfp, "RFP %03d (%03Xh) 4 channels available on RFP\n", first, first);
      first_record.channels = kChannelsPerPort;
    }
    SetBusyLevelForRFP(first, kChannelsPerPort);
  }
  DissolvePairOfSecondHalf(rfp);
}

void OnDown(RfpNo rfp) {
  LineRfpRecord& record = GetLineRfpTable()[rfp];
  // A second half is not an RFP of its own to the monitor, so its down causes no configuration
  // read.
  if (record.state == kRfpSecondHalf) {
    OnSecondHalfDown(rfp);
  } else {
    if (rfp < kWiredRfpCount) {
      const Location at = LocationOf(rfp);
      TracePrint(2, "r", rfp, "RFP %03d (%03Xh) (shelf %d, slot %d, connector %s) is down\n", rfp, rfp,
                 at.shelf, at.slot, at.connector.c_str());
      DissolvePairOfFirstHalf(rfp);
    } else {
      TracePrint(2, "r", rfp, "RFP %03d (%03Xh) (IP-DECT base station) is down\n", rfp, rfp);
    }
    SendReadWiredRfpConfigReq(rfp, kConfigReadRfpDown);
  }
  // Keeps the reason why the port is dark. The down that follows a power-down must not hide it, as
  // OnCountRequest counts these two states as powered down.
  if (record.state != kRfpPoweredDownForBadData && record.state != kRfpDisabledByUser)
    record.state = kRfpDown;
  SendRfpUpDownInd(rfp, false);
}

void OnBadData(RfpNo rfp) {
  const Location at = LocationOf(rfp);
  TracePrint(
      2, "r", rfp,
      "RFP %03d (%03Xh) (shelf %d, slot %d, connector %s) is intentional powered down, due to bad data "
      "from RFP\n",
      rfp, rfp, at.shelf, at.slot, at.connector.c_str());
  DissolvePairOfFirstHalf(rfp);
  GetLineRfpTable()[rfp].state = kRfpPoweredDownForBadData;
  SendRfpUpDownInd(rfp, false);
  AddRfpBadDataPowerDownToStatistics(rfp);
}

void OnDisabledByUser(RfpNo rfp) {
  const Location at = LocationOf(rfp);
  TracePrint(2, "r", rfp,
             "RFP %03d (%03Xh) (shelf %d, slot %d, connector %s) is powered down (disabled) by user\n", rfp,
             rfp, at.shelf, at.slot, at.connector.c_str());
  // This mark is what makes the next OnUp force the port down.
  GetLineRfpTable()[rfp].state = kRfpDisabledByUser;
  SendRfpUpDownInd(rfp, false);
}

void OnSecondHalf(RfpNo rfp) {
  if (rfp >= kWiredRfpCount) {
    TracePrint(2, "r", rfp, "RFP %03d (%03Xh) 8 channels available on RFP\n", kNoRfp, kNoRfp);
    return;
  }
  const RfpNo first = FirstHalfOf(rfp);
  TracePrint(2, "r", rfp, "RFP %03d (%03Xh) 8 channels available on RFP\n", first, first);
  // Without a stored pair there is no RFP to give the channels to, and the port's state stays as
  // it was.
  if (first >= kWiredRfpCount) return;
  // All eight channels are booked on the first half; the second one's record only gets its state.
  GetLineRfpTable()[first].channels = 2 * kChannelsPerPort;
  GetLineRfpTable()[rfp].state = kRfpSecondHalf;
  SetBusyLevelForRFP(first, 2 * kChannelsPerPort);
}

}  // namespace
}  // namespace wired

void HandleLineRfpStateChange(uint8_t shelf, RfpNo rfp, LineRfpState state, uint16_t value) {
  using namespace wired;
  const RfpNo shelf_base = shelf == 0 ? 0 : (shelf - 1) * kPortsPerShelf;
  // A number below the shelf's base is taken as counted within the shelf. For shelf 3 the base is
  // 128: 5 becomes 133, while 133 stays as it is.
  if (rfp < shelf_base) rfp += shelf_base;
  if (rfp >= kRfpCount) return;
  switch (state) {
    case kRfpDown: return OnDown(rfp);
    case kRfpUp: return OnUp(rfp, value);
    case kRfpPoweredDownForBadData: return OnBadData(rfp);
    case kRfpDisabledByUser: return OnDisabledByUser(rfp);
    case kRfpSecondHalf: return OnSecondHalf(rfp);
  }
}

void SendReadWiredRfpConfigReq(RfpNo rfp, WiredConfigReadType type) {
  auto request = NewSignal<ReadWiredRfpConfigReq>();
  request->rfp = rfp;
  request->type = type;
  SendSignal(std::move(request), RFP_MANAGE_PROCESS_ID);
}

int GetLineRfpEncryptionSupport(RfpNo rfp) {
  // -1 means unknown, which includes a second half, as its state is not kRfpUp.
  if (rfp >= kRfpCount || GetLineRfpTable()[rfp].state != kRfpUp) return -1;
  return GetLineRfpTable()[rfp].encryption ? 1 : 0;
}

bool GetLineRfpExternalAntenna(RfpNo rfp) {
  return rfp < kWiredRfpCount && GetLineRfpTable()[rfp].external_antenna;
}
