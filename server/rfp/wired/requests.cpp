// What applications ask RFP management about wired RFPs (RfpManagementEvent): reads and writes of an RFP's
// memory, its settings, its port, a restart, and the TX levels of all of them. A read is answered once the
// RFP has answered, or has not within 2 s.
#include <algorithm>

#include "lib/qsf/config.h"
#include "lib/qsf/system.h"
#include "proto/emd/rfp_management.h"
#include "proto/signal/rfp_management.h"
#include "proto/signal/wired_rfp.h"
#include "server/admin/admin.h"
#include "server/core/statistics.h"
#include "server/core/trace.h"
#include "server/rfp/wired.h"
#include "server/rfp/wired/management.h"
#include "server/rfp/wired/pairs.h"

namespace wired {
namespace {

constexpr SubEvent kHandsetTxLevelUpdate = 144;  // APP_SS_PRIMITIVE: the messaging process tells the handsets
constexpr std::chrono::milliseconds kTxStep = 200ms;
constexpr uint8_t kMaxReadLength = 63;  // what one read keeps
constexpr uint8_t kTimeslot2 = 0x80;    // how the RFP stores timeslot setting 2

struct NvmItem {
  uint16_t address;
  uint8_t length;
};
constexpr NvmItem kFreqBand{0x0E, 1};
constexpr NvmItem kTimeslot{0x0F, 1};
constexpr NvmItem kHardwarePcs{0x58, 4};
constexpr NvmItem kNvmBlock{0x80, 8};
constexpr NvmItem kTxLevels{0x39, 2};

// The run of 0x4E over all RFPs of generation 5 or later.
struct TxAdjust {
  Signal request;
  EmdOrigin origin;
  uint8_t dect_mw = 0;
  uint8_t dect6_mw = 0;
  bool handsets = false;
  RfpNo cursor = 0;
  Timer timer;
} tx_adjust;

void Answer(const EmdMessage& request, ByteView payload) {
  SendEmdAnswer(request, EMD_FROM_RFP_MANAGEMENT, payload);
}

void AnswerLater(const EmdOrigin& origin, EmdSubEvent reply, ByteView payload) {
  SendEmd(origin, EMD_FROM_RFP_MANAGEMENT, RfpManagementEvent, reply, payload);
}

uint8_t DectMilliwatts(uint8_t code, bool dect6) {
  if (const std::optional<int> milliwatts = TxLevelMilliwatts(code)) return static_cast<uint8_t>(*milliwatts);
  return code == 0xFF && !dect6 ? 250 : code;
}

// --- Reads that wait for the RFP

void Busy(const EmdMessage& request, RfpNo rfp) {
  wire::Writer out;
  out.le16(rfp).u8(kRfpResultBusy);
  switch (request.sub_event) {
    case RfpFreqBandReadReq:
    case RfpTimeslotReadReq: out.u8(0xFF); break;
    case RfpHardwarePcsReq: out.chars("----").u8(0); break;
    case RfpNvmBlockReq: out.chars("--------"); break;
    case RfpTxLevelsReq: out.u8(250).u8(100); break;
    default: break;
  }
  Answer(request, out.view());
}

void StartRead(const EmdMessage& request, RfpNo rfp, NvmItem item) {
  if (!create_rfp_instance_emd_req(request, request.sub_event + 1, rfp, item.length, item.address))
    return Busy(request, rfp);
  const uint32_t result = SendRfpNvmReadReq(rfp, 0, item.length, item.address);
  if (result != kRfpResultDone) read_rfp_emd_cfm(rfp, static_cast<uint8_t>(result));
}

void OnItemRead(const EmdMessage& request, NvmItem item) {
  wire::Reader in{request.payload};
  const RfpNo rfp = in.le16();
  if (!in.ok()) return LogMalformedEmd(request);
  StartRead(request, rfp, item);
}

// What the configuration read holds is answered at once.
void OnConfigItemRead(const EmdMessage& request, NvmItem item) {
  wire::Reader in{request.payload};
  const RfpNo rfp = in.le16();
  if (!in.ok()) return LogMalformedEmd(request);
  const auto known = rfp < kWiredRfpCount ? GetRfpCfgData(rfp) : std::nullopt;
  if (!known) return StartRead(request, rfp, item);
  const uint8_t value = item.address == kFreqBand.address ? known->band : known->timeslot;
  Answer(request, wire::Writer{}.le16(rfp).u8(kRfpResultDone).u8(value).view());
}

void OnNvmRead(const EmdMessage& request, uint8_t area) {
  wire::Reader in{request.payload};
  const RfpNo rfp = in.le16();
  const uint8_t length = in.u8();
  const uint32_t address = in.le32();
  if (!in.ok()) return LogMalformedEmd(request);
  auto reply = wire::Writer{}.le16(rfp).u8(length).le32(address);
  if (length > kMaxReadLength) return Answer(request, reply.u8(kRfpResultNotPossible).fill(length).view());
  if (!create_rfp_instance_emd_req(request, request.sub_event + 1, rfp, length, address))
    return Answer(request, reply.u8(kRfpResultBusy).view());
  const uint32_t result = SendRfpNvmReadReq(rfp, area, length, static_cast<uint16_t>(address));
  if (result != kRfpResultDone) read_rfp_emd_cfm(rfp, static_cast<uint8_t>(result));
}

// A request shorter than its fields is dropped, so that nothing from beyond it reaches the RFP.
void OnNvmWrite(const EmdMessage& request, uint8_t area) {
  wire::Reader in{request.payload};
  const RfpNo rfp = in.le16();
  const uint8_t length = in.u8();
  const uint32_t address = in.le32();
  const ByteView data = in.bytes(length);
  if (!in.ok()) return LogMalformedEmd(request);
  const uint32_t result = SendRfpNvmWriteReq(rfp, area, length, static_cast<uint16_t>(address), data);
  Answer(request, wire::Writer{}.le16(rfp).u8(length).le32(address).u8(static_cast<uint8_t>(result)).view());
}

// --- Settings

void OnFreqBandWrite(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const RfpNo rfp = in.le16();
  const uint8_t band = in.u8();
  if (!in.ok()) return LogMalformedEmd(request);
  uint32_t result = kRfpResultNotPossible;
  if (GetRfpGeneration(rfp) >= 5) {
    result = SendRfpNvmWriteReq(rfp, 0, 1, kFreqBand.address, Octets<1>{band});
    if (result == kRfpResultDone) RfpReadCfgSM(kCfgFreqBandChanged, rfp, Octets<1>{band});
  } else {
    TracePrint(2, " ", "Changing frequency: RFP %d (%03Xh) has to be up and it has to be a BSG5 or newer\n",
               rfp, rfp);
  }
  Answer(request, wire::Writer{}.le16(rfp).u8(static_cast<uint8_t>(result)).view());
}

void OnTimeslotWrite(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const RfpNo rfp = in.le16();
  const uint8_t value = in.u8();
  if (!in.ok()) return LogMalformedEmd(request);
  uint32_t result = kRfpResultNotPossible;
  if (value <= 2) {
    const uint8_t stored = value == 2 ? kTimeslot2 : value;
    result = SendRfpNvmWriteReq(rfp, 0, 1, kTimeslot.address, Octets<1>{stored});
  }
  Answer(request, wire::Writer{}.le16(rfp).u8(static_cast<uint8_t>(result)).view());
  // Only a value that went to the RFP is kept.
  if (result == kRfpResultDone) RfpReadCfgSM(kCfgTimeslotChanged, rfp, Octets<1>{value});
}

void OnReset(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const RfpNo rfp = in.le16();
  if (!in.ok()) return LogMalformedEmd(request);
  if (rfp < kWiredRfpCount) ResetRfpBadDataScore(rfp);
  const int result = RebootRfp(rfp);
  if (rfp < kWiredRfpCount) {
    TracePrint(0, "r", rfp,
               "RFPResetReq received from operation interface: Reset of RFP %d (0x%03X) result(error): %d,\n",
               rfp, rfp, result);
  }
  Answer(request, wire::Writer{}.le16(rfp).u8(static_cast<uint8_t>(result)).view());
}

void OnL2StatisticReset() {
  SendSignal(NewSignal(), RFP_MANAGE_PROCESS_ID, RFP_MANAGEMENT_PRIMITIVE, RFP_L2_STATISTIC_RESET_req);
  WriteRestartReasonToFile("RfpManagementEvent, RFPL2StatisticResetReq rec. ", RestartKind::kNote);
  TracePrint(2, " ", "RfpManagementEvent, RFPL2StatisticResetReq received\n");
}

void OnPortStatus(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const RfpNo rfp = in.le16();
  if (!in.ok()) return LogMalformedEmd(request);
  const bool wired = rfp < kWiredRfpCount;
  const uint8_t state = wired ? GetLineRfpState(rfp) : uint8_t{kRfpDown};
  Answer(request, wire::Writer{}
                      .le16(rfp)
                      .u8(wired ? kRfpResultDone : kRfpResultNotUp)
                      .u8(state != kRfpDisabledByUser)
                      .u8(state == kRfpUp)
                      .u8(state != kRfpPoweredDownForBadData)
                      .view());
}

void OnPortEnable(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const RfpNo rfp = in.le16();
  const uint8_t enable = in.u8();
  if (!in.ok()) return LogMalformedEmd(request);
  uint8_t result = kRfpResultNotUp;
  if (rfp < kWiredRfpCount) {
    const uint8_t state = GetLineRfpState(rfp);
    auto port = NewSignal<RfpPortReq>();
    port->rfp = rfp;
    if (enable == 0) {
      SendSignal(std::move(port), RFP_MANAGE_PROCESS_ID, RFP_MANAGEMENT_PRIMITIVE, RFP_DISABLE_req);
    } else if (state != kRfpUp && state != kRfpSecondHalf) {
      SendSignal(std::move(port), RFP_MANAGE_PROCESS_ID, RFP_MANAGEMENT_PRIMITIVE, RFP_ENABLE_req);
    }
    SetLineRfpPortEnable(rfp, enable != 0);  // it keeps only 0 and 1, and the port is enabled already
    result = kRfpResultDone;
  }
  TracePrint(2, " ", enable ? "RFP port %d/%03Xh is enabled \n" : "RFP port %d/%03Xh is disabled \n", rfp,
             rfp);
  Answer(request, wire::Writer{}.le16(rfp).u8(result).view());
}

void OnHardwareInfo(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const RfpNo rfp = in.le16();
  if (!in.ok()) return LogMalformedEmd(request);
  wire::Writer out;
  out.le16(rfp);
  if (rfp >= kWiredRfpCount) return Answer(request, out.u8(kRfpResultNotUp).fill(3).view());
  out.u8(kRfpResultDone);
  if (GetLineRfpState(rfp) != kRfpUp) return Answer(request, out.fill(3).view());
  Answer(request, out.u8(static_cast<uint8_t>(GetRfpChannelCount(rfp)))
                      .u8(GetRfpDnicChannelCount(rfp))
                      .u8(GetLineRfpExternalAntenna(rfp))
                      .view());
}

void OnConfigRead(const EmdMessage& request, const Signal& signal) {
  wire::Reader in{request.payload};
  const RfpNo rfp = in.le16();
  if (!in.ok()) return LogMalformedEmd(request);
  auto read = NewSignal<ReadWiredRfpConfigReq>();
  read->rfp = rfp;
  CopyOrgSrcAddress(read, signal);
  SendSignal(std::move(read), RFP_MANAGE_PROCESS_ID);
}

void OnConfigWrite(const EmdMessage& request, const Signal& signal) {
  wire::Reader in{request.payload};
  const RfpNo rfp = in.le16();
  const uint8_t setting = in.u8();
  // The description may end at its NUL.
  const std::string_view description = wire::TextUpToNul(in.bytes(std::min<size_t>(in.remaining(), 32)));
  if (!in.ok()) return LogMalformedEmd(request);
  auto write = NewSignal<WriteWiredRfpConfigReq>();
  write->config.rfp = rfp;
  write->config.setting = setting;
  write->config.description = description;
  CopyOrgSrcAddress(write, signal);
  SendSignal(std::move(write), RFP_MANAGE_PROCESS_ID);
}

void OnHandoverRead(const EmdMessage& request) {
  Answer(request, wire::Writer{}
                      .u8(0)
                      .u8(static_cast<uint8_t>(ConfigGetInt("dect.radio.HandoverInfo", 3)))
                      .u8(static_cast<uint8_t>(ConfigGetInt("dect.radio.HoMask", 63)))
                      .view());
}

void OnHandoverWrite(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const uint16_t flags = in.le16();
  const uint8_t info = in.u8();
  const uint8_t mask = in.u8();
  if (!in.ok()) return LogMalformedEmd(request);
  if (flags & 1) {
    ConfigSetInt("dect.radio.HandoverInfo", info);
  } else if (flags & 2) {
    ConfigSetInt("dect.radio.HoMask", mask);
  }
  Answer(request, Octets<1>{0});
}

// --- TX levels of all RFPs of generation 5 or later, one every 200 ms

constexpr std::string_view kTxAdjust = "handle_bsg5_tx_power_adjust_write_req";

RfpNo NextBsg5OrLaterRfp(RfpNo from) {
  for (RfpNo rfp = from; rfp < kWiredRfpCount; ++rfp) {
    if (GetRfpGeneration(rfp) >= 5) return rfp;
  }
  return kWiredRfpCount;
}

void StartTxStep(SubEvent timer) {
  tx_adjust.timer = NewTimer(RFP_MANAGEMENT_PROCESS_ID, timer);
  StartTimer(tx_adjust.timer, kTxStep);
}

void OnTxAdjust(const EmdMessage& request) {
  wire::Reader in{request.payload};
  const RfpNo rfp = in.le16();
  const uint8_t dect = in.u8();
  const uint8_t dect6 = in.u8();
  const uint8_t handsets = in.u8();
  if (!in.ok()) return LogMalformedEmd(request);
  if (rfp < kWiredRfpCount) {
    return TracePrint(2, " ", "%s: All BSG5 have to be set to same value - use RFP number 65535\n",
                      kTxAdjust.data());
  }
  // A new request starts the run again.
  tx_adjust = {.origin = request.origin, .dect_mw = dect, .dect6_mw = dect6, .handsets = handsets == 1};
  StartTxStep(kTxWriteTimer);
  TracePrint(2, " ", "Event 'Bsg5WrTxPowerAdjustReq' received in %s\n", kTxAdjust.data());
}

}  // namespace

void OnTxWriteStep() {
  const RfpNo rfp = NextBsg5OrLaterRfp(tx_adjust.cursor);
  if (rfp < kWiredRfpCount) {
    const auto dect = TxLevelCode(tx_adjust.dect_mw, false);
    const auto dect6 = TxLevelCode(tx_adjust.dect6_mw, true);
    uint32_t result = kRfpResultNoSuchLevel;
    if (dect && dect6) result = SendRfpNvmWriteReq(rfp, 0, 2, kTxLevels.address, Octets<2>{*dect, *dect6});
    AnswerLater(tx_adjust.origin, Bsg5WrTxPowerAdjustReq + 1,
                wire::Writer{}.le16(rfp).u8(static_cast<uint8_t>(result)).view());
  }
  tx_adjust.cursor = rfp + 1;
  if (tx_adjust.cursor < kWiredRfpCount) return StartTxStep(kTxWriteTimer);
  tx_adjust.cursor = 0;
  StartTxStep(kTxRestartTimer);
}

void OnTxRestartStep() {
  const RfpNo rfp = NextBsg5OrLaterRfp(tx_adjust.cursor);
  if (rfp < kWiredRfpCount) RebootRfp(rfp);
  tx_adjust.cursor = rfp + 1;
  if (tx_adjust.cursor < kWiredRfpCount) return StartTxStep(kTxRestartTimer);
  if (tx_adjust.handsets) {
    SendSignal(NewSignal(), APP_SS_PROCESS_ID, APP_SS_PRIMITIVE, kHandsetTxLevelUpdate);
    TracePrint(2, " ", "Going to update TX level in handsets\n");
  }
  tx_adjust = {};
}

void AnswerNvmRead(const NvmInstance& read, uint8_t status) {
  const bool done = status == kRfpResultDone;
  wire::Writer out;
  out.le16(read.rfp);
  switch (read.kind) {
    case RfpNvmReadReq + 1:
    case RfpNvmAreaFfReadReq + 1:
      out.u8(read.expected).le32(read.address).u8(status);
      for (uint8_t i = 0; i < read.expected; ++i) out.u8(done ? read.data[i] : 0);
      break;
    case RfpFreqBandReadReq + 1: out.u8(status).u8(read.data[0]); break;
    case RfpTimeslotReadReq + 1: out.u8(status).u8(read.data[0] == kTimeslot2 ? 2 : read.data[0]); break;
    case RfpHardwarePcsReq + 1:
      out.u8(status);
      if (done && read.data[0] > 0x1F && read.data[1] > 0x1F) {
        out.bytes(std::span{read.data}.first(4)).u8(0);
      } else {
        out.chars("??").fill(3);
      }
      break;
    case RfpNvmBlockReq + 1: out.u8(status).bytes(std::span{read.data}.first(8)); break;
    case RfpTxLevelsReq + 1:
      out.u8(status);
      if (done) {
        out.u8(DectMilliwatts(read.data[0], false)).u8(DectMilliwatts(read.data[1], true));
      } else {
        out.u8(250).u8(100);
      }
      break;
    default: return;  // checks of the RFP's own, whose answers nobody waits for
  }
  AnswerLater(read.origin, read.kind, out.view());
}

void OnWiredConfigCfm(const Signal& signal) {
  const EmdOrigin origin = GetOrigin(signal);
  if (signal.sub_event() == RFP_WRITE_CONFIG_cfm) {
    const auto* cfm = signal.As<WriteWiredRfpConfigCfm>();
    if (cfm) AnswerLater(origin, RfpConfigWriteReq + 1, wire::Writer{}.le16(cfm->rfp).u8(cfm->result).view());
    return;
  }
  const auto* cfm = signal.As<ReadWiredRfpConfigCfm>();
  if (!cfm) return;
  AnswerLater(origin, RfpConfigReadReq + 1,
              wire::Writer{}
                  .le16(cfm->config.rfp)
                  .u8(0)
                  .u8(cfm->config.setting)
                  .text(cfm->config.description.view())
                  .view());
}

bool HandleRfpManagementRequest(const EmdMessage& request, const Signal& signal) {
  switch (request.sub_event) {
    case RfpNvmReadReq: OnNvmRead(request, 0); break;
    case RfpNvmAreaFfReadReq: OnNvmRead(request, 0xFF); break;
    case RfpNvmWriteReq: OnNvmWrite(request, 0); break;
    case RfpNvmAreaFfWriteReq: OnNvmWrite(request, 0xFF); break;
    case RfpFreqBandWriteReq: OnFreqBandWrite(request); break;
    case RfpFreqBandReadReq: OnConfigItemRead(request, kFreqBand); break;
    case RFPResetReq: OnReset(request); break;
    case RfpTimeslotWriteReq: OnTimeslotWrite(request); break;
    case RfpTimeslotReadReq: OnConfigItemRead(request, kTimeslot); break;
    case RfpHardwarePcsReq: OnItemRead(request, kHardwarePcs); break;
    case RfpNvmBlockReq: OnItemRead(request, kNvmBlock); break;
    case RFPL2StatisticResetReq: OnL2StatisticReset(); break;
    case RfpTxLevelsReq: OnItemRead(request, kTxLevels); break;
    case Bsg5WrTxPowerAdjustReq: OnTxAdjust(request); break;
    case RfpPortStatusReq: OnPortStatus(request); break;
    case RfpPortEnableReq: OnPortEnable(request); break;
    case RfpHardwareInfoReq: OnHardwareInfo(request); break;
    case RfpConfigReadReq: OnConfigRead(request, signal); break;
    case RfpConfigWriteReq: OnConfigWrite(request, signal); break;
    case RfpHandoverReadReq: OnHandoverRead(request); break;
    case RfpHandoverWriteReq: OnHandoverWrite(request); break;
    default: return false;
  }
  return true;
}

}  // namespace wired
