// What the rest of the server asks of the RFPs of this shelf: MAC primitives, lower-layer management, the
// ports' power and LEDs, the card's device paths and RFP management's requests.
#include <algorithm>

#include "lib/platform/attribute.h"
#include "lib/qsf/text.h"
#include "proto/signal/ccf.h"
#include "proto/signal/scm.h"
#include "proto/signal/wired_rfp.h"
#include "server/rfp/wired.h"
#include "server/rfp/wired/link_server.h"

namespace wired {
namespace {

using namespace line_rfp;

constexpr std::chrono::milliseconds kPowerOnDelay = 12000ms;
constexpr std::chrono::milliseconds kSingleRestartStagger = 400ms;  // for each step of the number modulo 8
constexpr std::chrono::milliseconds kAllRestartStagger = 1000ms;    // for each step of the index modulo 16
constexpr uint8_t kCardSlots = 8;

bool SendPowerControl(LineRfpLink& link, ControlCode code) {
  return LineRfpSendFrame(link, RFP_CONTROL, wire::Writer{}.u8(code).view());
}

void SendMacData(LineRfpLink& link, MacKind kind, uint8_t connection, ByteView sdu) {
  LineRfpSendFrame(link, RFP_MAC_DATA, wire::Writer{}.u8(kind).u8(connection).bytes(sdu).view());
}

// Pages and long broadcasts go to every RFP that is up.
template <typename Send>
void ToEveryUpRfp(Send send) {
  for (LineRfpLink& link : Server().links) {
    if (link.running() && link.up == kRfpReportedUp) send(link);
  }
}

void ToEveryRunningLink(bool (*send)(LineRfpLink&)) {
  for (LineRfpLink& link : Server().links) {
    if (link.running()) send(link);
  }
}

// Algorithms of the LEDs: what a port shows when its RFP is not up depends on why.
void OnIndication(const Signal& signal) {
  const auto* request = signal.As<BifIndicationReq>();
  if (!request) return;
  LineRfpLink& link = Server().links[request->rfp % kRfpPortsPerShelf];
  uint8_t value = request->value;
  if (link.up == kRfpNotUp) {
    if (link.disabled) {
      value = kShowDisabled;
    } else if (!link.data_errors) {
      value = kShowWaiting;
    } else {
      return;
    }
  }
  LineRfpSendFrame(link, RFP_CONTROL, wire::Writer{}.u8(kIndication).u8(value).view());
}

void StartPowerOnTimer(LineRfpLink& link, std::chrono::milliseconds delay) {
  link.power_on = NewTimer(BIF_PROCESS_ID, kPowerOnTimer);
  link.power_on.set_address(uint32_t{link.index} << 24);
  StartTimer(link.power_on, delay);
}

void Restart(LineRfpLink& link, std::chrono::milliseconds delay) {
  link.data_errors = false;
  if (link.disabled) return RequestLineRfpIndication(link.index, kShowSilenced);
  RequestLineRfpIndication(link.index, kShowWaiting);
  RequestLineRfpRestart(link.index);
  StartPowerOnTimer(link, delay);
}

void OnRestart(const Signal& signal) {
  const auto* request = signal.As<RfpNumbered>();
  if (!request) return;
  if (request->rfp != kAllRfps) {
    LineRfpLink& link = *LinkOf(request->rfp);
    if (link.stream.is_open()) Restart(link, kPowerOnDelay + (request->rfp % 8) * kSingleRestartStagger);
    return;
  }
  for (LineRfpLink& link : Server().links) {
    if (link.running()) Restart(link, kPowerOnDelay + (link.index % 16) * kAllRestartStagger);
  }
}

void OnDisable(const Signal& signal) {
  const auto* request = signal.As<RfpNumbered>();
  if (!request || request->rfp == kAllRfps) return;
  LineRfpLink& link = *LinkOf(request->rfp);
  if (!link.stream.is_open()) return;
  link.data_errors = false;
  link.disabled = true;
  DeleteTimer(link.power_on);
  RequestLineRfpRestart(link.index);
  RequestLineRfpIndication(link.index, kShowDisabled);
}

void OnEnable(const Signal& signal) {
  const auto* request = signal.As<RfpNumbered>();
  if (!request || request->rfp == kAllRfps) return;
  LineRfpLink& link = *LinkOf(request->rfp);
  if (!link.stream.is_open()) return;
  link.data_errors = false;
  link.disabled = false;
  RequestLineRfpIndication(link.index, kShowWaiting);
  RequestLineRfpRestart(link.index);
  StartPowerOnTimer(link, kPowerOnDelay);
}

// Writes go in pieces of 4 octets and reads in pieces of 8, each at its own address.
void OnNvmRequest(const Signal& signal, bool write) {
  const auto* request = signal.As<RfpNvmReq>();
  if (!request) return;
  LineRfpLink& link = *LinkOf(request->rfp);
  if (!link.running()) {
    return LogMessage(kLogInfo,
                      write ? "RFP %d: Writing to RFP thats not running ??\n"
                            : "RFP %d: reading from RFP thats not running ??\n",
                      link.index);
  }
  const ByteView data = signal.Tail<RfpNvmReq>();
  const size_t piece = write ? NvmAccess::kMaxWrite : NvmAccess::kMaxRead;
  const size_t count = write ? std::min<size_t>(request->length, data.size()) : request->length;
  for (size_t offset = 0; offset < count; offset += piece) {
    NvmAccess access{};
    access.area = request->area;
    access.count = static_cast<uint8_t>(std::min(piece, count - offset));
    access.address = static_cast<uint16_t>(request->address + offset);
    wire::Writer llme;
    llme.record(access);
    if (write) llme.bytes(data.subspan(offset, access.count));
    if (!SendLlme(link, write ? kNvmWriteReq : kNvmReadReq, llme.view())) return;
  }
}

void OnRssiTableRequest(const Signal& signal) {
  const auto* request = signal.As<RfpRssiTableReq>();
  if (!request) return;
  LineRfpLink& link = *LinkOf(request->rfp);
  if (!link.running())
    return LogMessage(kLogInfo, "RFP %d: Read of RFP_RSSI_TABEL_req data on RFP not running\n", link.index);
  SendLlme(link, kRssiTableReq, wire::Writer{}.u8(request->table).u8(request->entries).view());
}

void OnUpdateRequest(const Signal& signal) {
  const auto* request = signal.As<RfpUpdateReq>();
  if (!request) return;
  LineRfpLink& link = *LinkOf(request->update.rfp);
  if (!link.running())
    return LogMessage(kLogInfo, "RFP %d: read of RFP_UPDATE_req on RFP not running\n", link.index);
  Update update = request->update;
  update.rfp = link.index;
  link.update_progress = 0;
  LineRfpSendFrame(link, RFP_UPDATE, wire::BytesOf(update));
}

void ResetLineCardStatistics() {
  for (int slot = 0; slot < kCardSlots; ++slot) {
    const std::string path = Format("/sys/devices/qbp0/0:%d:100/rfp2_stats", slot);
    if (platform::AttributeExists(path) && !platform::WriteAttribute(path, "1"))
      LogMessage(kLogError, "Unable to write %s: %m", path.c_str());
  }
}

}  // namespace

void OnMacPrimitive(const Signal& signal) {
  const MacAddress mac = MacAddress::FromWord(signal.header().Address);
  const ByteView sdu = signal.payload();
  MacKind kind;
  switch (signal.sub_event()) {
    case CCF_PAGE_req:
      return ToEveryUpRfp([&](LineRfpLink& link) {
        LineRfpSendFrame(link, RFP_MAC_DATA, wire::Writer{}.u8(kPageReq).bytes(sdu).view());
      });
    case CCF_LONGBROADCAST_req:
      // The chunk's own first octet stands where the kind would be.
      return ToEveryUpRfp([&](LineRfpLink& link) {
        LineRfpSendFrame(link, RFP_MAC_DATA, sdu.subspan(std::min<size_t>(sdu.size(), 1)));
      });
    case CCF_CON_res: kind = kConRes; break;
    case CCF_CO_DATA_req: kind = kCoDataReq; break;
    case CCF_DIS_req: kind = kDisReq; break;
    case CCF_ENC_KEY_req: kind = kEncKeyReq; break;
    default: return LogSignalError(signal, "Unknown signal type");
  }
  LineRfpLink& link = *LinkOf(mac.rfp);
  if (!link.running()) {
    return LogMessage(kLogCritical, "S/E error. RfpNo:%d(%x) State:%u, Event:%02xh, SubEvent:%02xh.",
                      link.index, link.index, link.state, CCF_PRIMITIVE, signal.sub_event());
  }
  SendMacData(link, kind, static_cast<uint8_t>(mac.mcei), sdu);
}

void OnLlmePrimitive(const Signal& signal) {
  switch (signal.sub_event()) {
    case CCF_ME_UPLANE_req: {
      const auto* request = signal.As<CcfMeUplane>();
      if (!request) return;
      LineRfpLink& link = *LinkOf(request->id.rfp);
      if (link.running())
        SendLlme(link, kUplaneConnectReq, Octets<2>{request->id.uplane, request->id.uplane});
      return;
    }
    case CCF_ME_RF_CONFIG_req: {
      const auto* request = signal.As<CcfMeRfConfigReq>();
      if (!request) return;
      Server().rf_flags = request->higher_layer_capabilities;
      for (LineRfpLink& link : Server().links) {
        if (link.up == kRfpReportedUp) SendIdentity(link);
      }
      return;
    }
    case kNvmWriteReq:
    case kNvmReadReq: return;  // HL_ME's own; RFP management's requests reach the RFP's memory
    default: return LogSignalError(signal, "Unknown signal type");
  }
}

void OnBifPrimitive(const Signal& signal) {
  if (signal.sub_event() == BIF_LED_req) return OnIndication(signal);
  if (signal.sub_event() == BIF_SYSTEM_IDENTITY_cfm) {
    const auto* cfm = signal.As<BifSystemIdentityCfm>();
    if (!cfm) return;
    Server().system_identity = wire::Reader{cfm->identity}.be32();
    return ToEveryRunningLink(SendIdentity);
  }
  if (signal.sub_event() == BIF_2G4_RADIO_ind) return ToEveryRunningLink(SendIdentity);
  const auto* numbered = signal.As<RfpNumbered>();
  if (!numbered) return;
  LineRfpLink& link = *LinkOf(numbered->rfp);
  switch (signal.sub_event()) {
    case BIF_POWER_ON_req: SendPowerControl(link, kPowerOn); return;
    case BIF_POWER_OFF_req: SendPowerControl(link, kPowerOff); return;
    case BIF_MULTIFRAME_cfm: {
      const auto* cfm = signal.As<BifMultiframeCfm>();
      if (cfm)
        SendLlme(link, kMultiframeCfm,
                 Octets<3>{uint8_t(cfm->multiframe), uint8_t(cfm->multiframe >> 8),
                           uint8_t(cfm->multiframe >> 16)});
      return;
    }
    case BIF_DUMMY_BEARER_res: {
      const auto* res = signal.As<BifDummyBearerRes>();
      if (res) SendLlme(link, kDummyBearerRes, Octets<2>{res->report, res->must_move});
      return;
    }
    case BIF_SECOND_HALF_res:
      if (SendLlme(link, kSecondHalfRes, {})) RequestLineRfpIndication(link.index, kShowKnown);
      return;
    case BIF_CONFIG_res: {
      const auto* res = signal.As<BifConfigRes>();
      if (!res) return;
      const ByteView data = signal.Tail<BifConfigRes>();
      // The answer must fit one frame; one that would not is a fault of ours.
      if (res->length > data.size() || res->length >= kMaxSduLength)
        return LogSignalError(signal, "Wired RFP configuration of %u octets", res->length.value());
      SendLlme(link, kConfigRes, data.first(res->length));
      return;
    }
    default: return LogSignalError(signal, "Unknown BIF_PRIMITIVE in qif_bif");
  }
}

void OnDevicePath(const Signal& signal) {
  const auto* ind = signal.As<LineRfpPortInd>();
  if (!ind) return;
  if (ind->index >= kRfpPortsPerShelf) {
    return LogMessage(kLogError, "%s %s: RFP number (%d) to high!", "rfp_server", "BIFSignalHandler",
                      ind->index.value());
  }
  wire::Reader in{signal.Tail<LineRfpPortInd>()};
  const std::string_view path = in.text();
  // A card is announced again whenever its events are repeated; an RFP that is up on a port that is opened
  // again stays up, since qif_bif keeps the device and the RFP as they are.
  if (ind->action != kCardAdded) Server().links[ind->index].up = kRfpNotUp;
  LineRfpSendFrame(Server().links[0], RFP_DEVICE,
                   wire::Writer{}.u8(static_cast<uint8_t>(ind->action)).u8(ind->index).text(path).view());
  if (std::exchange(Server().identity_requested, true)) return;
  SendSignal(NewSignal(sizeof(BifPortEvent)), RFP_MANAGE_PROCESS_ID, BIF_PRIMITIVE, BIF_SYSTEM_IDENTITY_req);
}

void bif_rfp_management(const Signal& signal) {
  switch (signal.sub_event()) {
    case RFP_NVM_WRITE_req: return OnNvmRequest(signal, true);
    case RFP_NVM_READ_req: return OnNvmRequest(signal, false);
    case RFP_RESTART_req: return OnRestart(signal);
    case RFP_RSSI_TABEL_req: return OnRssiTableRequest(signal);
    case RFP_UPDATE_req: return OnUpdateRequest(signal);
    case RFP_L2_STATISTIC_RESET_req: return ResetLineCardStatistics();
    case RFP_DISABLE_req: return OnDisable(signal);
    case RFP_ENABLE_req: return OnEnable(signal);
    default: return LogSignalError(signal, "Unknown signal type in %s", "bif_rfp_management");
  }
}

}  // namespace wired
