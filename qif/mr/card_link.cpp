#include "qif/mr/card_link.h"

#include "lib/platform/attribute.h"
#include "lib/qsf/system.h"
#include "lib/qsf/text.h"
#include "lib/wire/writer.h"
#include "proto/signal/scm.h"
#include "proto/signal/trace.h"
#include "qif/common/client.h"
#include "qif/mr/network.h"

namespace qif_mr {
namespace {

using namespace mrc;

constexpr auto kInterByteTime = 4s;
constexpr auto kSupervisionPeriod = 5min;
constexpr char kCardInterface[] = "eth0";

void ParserMrCIoMsg(uint32_t type, ByteView body);

struct Card {
  Transport transport{"MrcMsgIoHandler", kInterByteTime, ParserMrCIoMsg};
  bool legacy = false;
  Timer supervision;
  bool heard = false;  // in this period
  uint8_t resets = 0;
} card;

template <SignalLayout T>
void SendToServer(SignalOf<T> signal, ProcessId to) {
  qif_mr::SendToServer(std::move(signal), to, T::kEvent, T::kSubEvent);
}

// After a reset nothing is expected of the card until it has been admitted again.
void Supervise() {
  if (std::exchange(card.heard, false)) return StartTimer(card.supervision);
  ResetCardCpu();
  WriteRestartReasonToFile(
      Format("MR card - Shelf: %d CardNo: %d HeartBeatReset: %d", GetMyShelfNo(), QifCardNo(), ++card.resets),
      RestartKind::kRestarted);
}

void OnHeartBeat(uint32_t state) {
  if (state == kAlive) {
    card.heard = true;
  } else {
    card.supervision = state == kAdmitted ? NewTimeout(Supervise, kSupervisionPeriod) : Timer{};
  }
}

void OnStartupReq(std::string_view mac, bool legacy) {
  card.legacy = legacy;
  DeleteTimer(card.supervision);
  auto request = NewSignal<MrStartupReq>();
  request->mac = mac;
  SendToServer(std::move(request), MR_MANAGE_PROCESS_ID);
}

void ReportNetwork(const GeneralSettingsEntry& settings) {
  auto ind = NewSignal<MrCardNetworkInd>();
  ind->settings = settings;
  ind->shelf = GetMyShelfNo();
  ind->card = QifCardNo();
  SendToServer(std::move(ind), SYSTEM_OPTION_PROCESS_ID);
}

void ReportIpStatus(std::string_view text) {
  qif_mr::SendToServer(NewSignal(wire::Writer{}.text(text.substr(0, kMaxBody - 1)).view()),
                       SYSTEM_OPTION_PROCESS_ID, MEDIA_RESOURCE_MANAGE_PRIMITIVE, MR_CARD_IP_STATUS_ind);
}

void DoMrcStartupReq(const RawStartupReq& mac) { OnStartupReq(mac.view(), true); }
void DoMrcNetworkInd(const RawNetwork& network) { ReportNetwork(EntryOf(network)); }
void DoMrcHeartBeatInd(const RawHeartBeat& state) { OnHeartBeat(state); }
void DoMrcIfConfigCfm(const RawIfConfigCfm& text) { ReportIpStatus(text.view()); }

void DoMrcStartupReqPB(const MrcMsg__StartupReq& request) { OnStartupReq(pb::TextOf(request.mac), false); }
void DoMrcNetworkIndPB(const MrcMsg__NetworkInd& ind) { ReportNetwork(EntryOf(ind)); }

void DoMrcHeartBeatIndPB(const MrcMsg__HeartBeatInd& ind) {
  if (ind.has_state) OnHeartBeat(ind.state);
}

void DoMrcIfConfigCfmPB(const MrcMsg__IfConfigCfm& cfm) {
  if (cfm.status) ReportIpStatus(cfm.status);
}

void DoMrcRemoteAccessCfmPB(const MrcMsg__RemoteAccessCfm& message) {
  if (!message.has_start || !message.has_type || !message.has_status)
    return LogMessage(kLogError, "DoMrcRemoteAccessCfmPB missing required data");
  auto cfm = NewSignal<CardRemoteAccessCfm>();
  cfm->start = message.start != 0;
  cfm->type = message.type;
  cfm->status = message.status;
  SendToServer(std::move(cfm), ADMIN_PROCESS_ID);
}

void DoMrcUartLoopBackTestPB(const MrcMsg__UartLoopBackTest& test) {
  card.transport.SendMrcMsgPB(MRC_UART_LOOPBACK_TEST, test.base);
}

void OnPackedFrame(uint32_t type, ByteView body) {
  // clang-format off
  switch (type - kProtobufType) {
    case MRC_STARTUP_REQ:        return HandlePacked(body, mrc_msg__startup_req__unpack,         DoMrcStartupReqPB,       "MRC_STARTUP_REQ");
    case MRC_NETWORK_IND:        return HandlePacked(body, mrc_msg__network_ind__unpack,         DoMrcNetworkIndPB,       "DoMrcNetworkIndPB");
    case MRC_HEARTBEAT_IND:      return HandlePacked(body, mrc_msg__heart_beat_ind__unpack,      DoMrcHeartBeatIndPB,     "DoMrcHeartBeatIndPB");
    case MRC_IFCONFIG_CFM:       return HandlePacked(body, mrc_msg__if_config_cfm__unpack,       DoMrcIfConfigCfmPB,      "DoMrcIfConfigCfmPB");
    case MRC_REMOTE_ACCESS_CFM:  return HandlePacked(body, mrc_msg__remote_access_cfm__unpack,   DoMrcRemoteAccessCfmPB,  "DoMrcRemoteAccessCfmPB");
    case MRC_UART_LOOPBACK_TEST: return HandlePacked(body, mrc_msg__uart_loop_back_test__unpack, DoMrcUartLoopBackTestPB, "DoMrcUartLoopBackTestPB");
    default:                     return LogUnknownType(type);
  }
  // clang-format on
}

void ParserMrCIoMsg(uint32_t type, ByteView body) {
  // clang-format off
  switch (type) {
    case MRC_STARTUP_REQ:   return HandleRaw(type, body, DoMrcStartupReq);
    case MRC_NETWORK_IND:   return HandleRaw(type, body, DoMrcNetworkInd);
    case MRC_HEARTBEAT_IND: return HandleRaw(type, body, DoMrcHeartBeatInd);
    case MRC_IFCONFIG_CFM:  return HandleRaw(type, body, DoMrcIfConfigCfm);
    case MRC_CARD_TEXT:     return SendToServer(NewSignal<MrCardTextInd>(body), TRACE_PROCESS_ID);
    default:                return OnPackedFrame(type, body);
  }
  // clang-format on
}

void OnScmPrimitive(const Signal& signal) {
  if (signal.sub_event() != CARD_SETUP_req)
    return LogMessage(kLogError, "SCM_PRIMITIVE - unknown subevent=%d ", signal.sub_event());
  const auto* setup = signal.As<MediaCardSetupReq>();
  if (!setup || setup->action != kCardAdded) return;
  QifSetCardNo(setup->card);
  OpenCardDevice(std::string{wire::TextUpToNul(signal.Tail<MediaCardSetupReq>())});
}

void OnSystemOptionPrimitive(const Signal& signal) {
  switch (signal.sub_event()) {
    case IP_STATUS_READ_req: return SendIfConfigReq();
    case CARD_SETTINGS_APPLY_req:
      if (const auto* request = signal.As<CardSettingsApplyReq>()) SendNetworkSetReq(request->settings);
      return;
    case CARD_REMOTE_ACCESS_req:
      if (const auto* request = signal.As<CardRemoteAccessReq>()) SendRemoteAccessReq(*request);
      return;
    default:
      return LogMessage(kLogError, "SYSTEM_OPTION_PRIMITIVE - unknown subevent=%d ", signal.sub_event());
  }
}

void HandleMrMsgPrimitive(const Signal& signal) {
  if (signal.sub_event() != MR_STARTUP_cfm)
    return LogMessage(kLogError, "%s - Unknown SubEvent:0x%02x", __func__, signal.sub_event());
  if (const auto* cfm = signal.As<MrStartupCfm>()) SendStartupCfm(*cfm);
}

}  // namespace

bool HandleQsfSignal(const Signal& signal) {
  switch (signal.event()) {
    case SCM_PRIMITIVE: OnScmPrimitive(signal); return true;
    case SYSTEM_OPTION_PRIMITIVE: OnSystemOptionPrimitive(signal); return true;
    case MEDIA_RESOURCE_MANAGE_PRIMITIVE: HandleMrMsgPrimitive(signal); return true;
    default: return false;
  }
}

void SendToServer(Signal signal, ProcessId to, Event event, SubEvent sub_event) {
  signal.header().DstShelfNo = kMasterShelf;
  signal.header().OrgSrcProcessId = QAP_IF_MR_PROCESS_ID;
  QifClientSend(std::move(signal), to, event, sub_event);
}

void OpenCardDevice(const std::string& path) {
  card.transport.Close();
  platform::Device device = platform::Device::Open(path, O_RDWR | O_NONBLOCK | O_NOCTTY);
  if (!device) LogMessage(kLogError, "Cannot open %s: %m", path.c_str());
  card.transport.Open(std::move(device));
}

void CloseCardDevice() {
  card.transport.Close();
  DeleteTimer(card.supervision);
}

void ResetCardCpu() {
  const std::string path = Format("/sys/devices/qbp0/0:%d:100/mr_cpu_reset", QifCardNo() - 1);
  if (!platform::WriteAttribute(path, "\n")) LogMessage(kLogError, "Cannot write %s: %m", path.c_str());
}

void SendStartupCfm(const MrStartupCfm& cfm) {
  if (card.legacy) {
    RawStartupCfm raw{.status = cfm.status, .yourkey = cfm.yourkey};
    raw.server = cfm.server_ipv4.view();
    return card.transport.SendMsgToHard(MRC_STARTUP_CFM, wire::BytesOf(raw));
  }
  pb::Arena arena;
  auto& message = arena.New(mrc_msg__startup_cfm__init);
  PB_SET(message, status, cfm.status.value());
  PB_SET(message, yourkey, cfm.yourkey.value());
  message.server = arena.Text(cfm.server_ipv4.view());
  message.server6 = arena.Text(cfm.server_ipv6.view());
  card.transport.SendMrcMsgPB(MRC_STARTUP_CFM, message.base);
}

void SendNetworkSetReq(const GeneralSettingsEntry& settings) {
  if (card.legacy)
    return card.transport.SendMsgToHard(MRC_NETWORK_SET_REQ, wire::BytesOf(RawRequestOf(settings)));
  pb::Arena arena;
  card.transport.SendMrcMsgPB(MRC_NETWORK_SET_REQ, RequestOf(arena, settings).base);
}

void SendIfConfigReq() {
  if (card.legacy) {
    RawIfConfigReq raw;
    raw = kCardInterface;
    return card.transport.SendMsgToHard(MRC_IFCONFIG_REQ, wire::BytesOf(raw));
  }
  pb::Arena arena;
  auto& request = arena.New(mrc_msg__if_config_req__init);
  request.ifdev = arena.Text(kCardInterface);
  card.transport.SendMrcMsgPB(MRC_IFCONFIG_REQ, request.base);
}

void SendRemoteAccessReq(const CardRemoteAccessReq& request) {
  MrcMsg__RemoteAccessReq message = MRC_MSG__REMOTE_ACCESS_REQ__INIT;
  PB_SET(message, start, request.start != 0);
  PB_SET(message, type, request.type.value());
  card.transport.SendMrcMsgPB(MRC_REMOTE_ACCESS_REQ, message.base);
}

}  // namespace qif_mr
