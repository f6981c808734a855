// The system control manager's handler: it sorts the signals and leaves the work to the files beside it.
#include "server/admin/scm/scm.h"

#include <algorithm>

#include "proto/signal/bif.h"
#include "server/admin/analog/analog.h"
#include "server/dect/dect.h"
#include "server/rfp/wired.h"

namespace admin {
namespace {

constexpr char kSourceUnit[] = "scm.c";

void Initialize() {
  SetMyShelfNo(kUnknownShelf);
  ClearCardTables();
  std::fill_n(GetLineRfpTable().begin(), kWiredRfpCount, LineRfpRecord{});
  ResetRfpPairTable();
}

void Start() {
  SetShelfAri(GetSystemAri());
  WriteStartUpReason();
  LoadNvmConfiguration();
  StartScmInterface();
}

void OnTimer(const Signal& signal) {
  switch (signal.sub_event()) {
    case kCardDetectTimer: return OnCardDetectTimer();
    case kAnalogSetupTimer: return OnAnalogSetupTimer(signal);
    case kNvmWriteTimer: return OnNvmWriteTimer();
    case kRestartTimer: return OnRestartTimer();
    case kSupervisionTimer: return OnSupervisionTimer();
    default: return LogMessage(kLogError, "Client: Unknown timer. Subevt: %d", signal.sub_event());
  }
}

void AnswerEcho(const Signal& signal) {
  const auto* request = signal.As<ScmEcho>();
  if (!request) return;
  auto cfm = NewCfmResSignal<ScmEcho>(signal);
  cfm->value = request->value;
  SendSignal(std::move(cfm), signal.header().OrgSrcProcessId, SCM_PRIMITIVE, SCM_ECHO_cfm);
}

void SendAriToAllShelves() {
  if (!IsMasterShelf()) return;
  auto ind = ToShelf(kAllShelves, NewSignal<AriReport>());
  ind->ari = GetSystemAri();
  SendSignal(std::move(ind), SCM_PROCESS_ID, SCM_PRIMITIVE, ARI_ind);
}

void OnAri(const Signal& signal) {
  if (const auto* ind = signal.As<AriReport>()) SetShelfAri(ind->ari);
}

void AnswerAriRead(const Signal& signal) {
  auto cfm = NewCfmResSignal<AriReport>(signal);
  cfm->ari = GetSystemAri();
  SendSignal(std::move(cfm), signal.header().OrgSrcProcessId, SCM_PRIMITIVE, ARI_READ_cfm);
}

void OnScmPrimitive(const Signal& signal) {
  // clang-format off
  switch (signal.sub_event()) {
    case SCM_ECHO_req:           return AnswerEcho(signal);
    case CARD_REPORT_ind:
    case LOCAL_CARD_REPORT_ind:  return OnCardReport(signal);
    case SHELF_REPORT_ind:       return OnShelfReport(signal);
    case CARD_GAIN_READ_req:     return AnswerCardGainRead(signal);
    case AB_CHANNEL_READ_req:    return AnswerAbChannelRead(signal);
    case ARI_req:                return SendAriToAllShelves();
    case ARI_ind:                return OnAri(signal);
    case ARI_READ_req:           return AnswerAriRead(signal);
    case START_CARD_DRIVERS_req: return OnStartCardDrivers(signal);
    case RINGING_LINE_D1_ind:    return OnRingingLineD1(signal);
    default:                     return;
  }
  // clang-format on
}

void OnBifPrimitive(const Signal& signal) {
  if (signal.sub_event() == BIF_2G4_RADIO_ind) {
    ShelfRecordOf(kMasterShelf).ari.bytes[1] = '4';  // the digit that names the radio band
  } else if (IsMasterShelf()) {
    OnLineRfpServerReady(signal.header().OrgSrcShelfNo);
  }
}

void OnCardInterfacePrimitive(const Signal& signal, CardType kind) {
  const uint8_t shelf = signal.header().OrgSrcShelfNo;
  const uint8_t slot = signal.header().OrgSrcCardNo;
  if (signal.sub_event() == CARD_INTERFACE_READY_ind) {
    if (IsMasterShelf()) OnCardInterfaceReady(kind, shelf, slot);
    if (kind == TL20) ScheduleAnalogSetup(shelf, slot);
  } else if (kind == TL20 && signal.sub_event() == ANALOG_DRIVER_EVENT_ind) {
    RefreshCardChannels(shelf, slot);
  } else {
    LogSignalError(signal, "Unexpected subevent : %x in %s (%s)", signal.sub_event(), "ScmSignalHandler",
                   kSourceUnit);
  }
}

void HandleAppEmdPrimitives(const Signal& signal) {
  if (signal.sub_event() != EMD_TO_SCM) {
    return LogSignalError(signal, "Received APP_EMD_PRIMITIVE with unknown Subevent:0x%02x in %s",
                          signal.sub_event(), __func__);
  }
  const auto request = ReadEmdSignal(signal);
  if (!request) return;
  switch (request->event) {
    case SystemOptionsEvent: return HandleEmdSysOptionEvent(signal, *request);
    case CardConfigurationEvent: return HandleEmdIwuCardConfEvent(signal, *request);
    case GainSettingEvent: return HandleEmdGainSettingEvent(signal, *request);
    default:
      LogMessage(kLogWarning, "EMD Signal rec in %s (%s) with unknown SIO event 0x%02x, subevent 0x%02x",
                 __func__, kSourceUnit, request->event, request->sub_event);
  }
}

}  // namespace

void SendScmEmdAnswer(const Signal& request, EmdEvent event, EmdSubEvent sub_event, ByteView payload) {
  const Bytes message = PackEmd(event, sub_event, payload);
  Signal answer = NewCfmResSignal(sizeof(SignalHeader) + message.size(), request);
  wire::CopyBytes(message, answer.payload());
  CopyEmdHeader(answer, request);
  SendSignal(std::move(answer), APP_EMD_PROCESS_ID, APP_EMD_PRIMITIVE, EMD_FROM_SCM);
}

}  // namespace admin

void ScmSignalHandler(Signal signal) {
  using namespace admin;
  // clang-format off
  switch (signal.event()) {
    case INITIALIZE_EVENT:         return Initialize();
    case QSF_EVENT_START:          return Start();
    case TERMINATE_EVENT:          return;
    case TIMEOUT_EVENT:            return OnTimer(signal);
    case SCM_PRIMITIVE:            return OnScmPrimitive(signal);
    case MULTI_LINK_PRIMITIVE:     return HandleMultiLinkEvent(signal);
    case BIF_PRIMITIVE:            return OnBifPrimitive(signal);
    case RFP_MANAGE_PRIMITIVE:
    case RFP_MANAGEMENT_PRIMITIVE: return HandleRfpLineEvents(signal);
    case QIF_ANALOG_PRIMITIVE:     return OnCardInterfacePrimitive(signal, TL20);
    case QIF_MR_PRIMITIVE:         return OnCardInterfacePrimitive(signal, PV24);
    case APP_EMD_PRIMITIVE:        return HandleAppEmdPrimitives(signal);
    default:
      LogSignalError(signal, "Unexpected PRIMITIVE : %x before NULL State in %s (%s)",
                     signal.event(), __func__, kSourceUnit);
  }
  // clang-format on
}
