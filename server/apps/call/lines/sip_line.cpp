// The SIP line application, between call control and the SIP process. It relays the primitives that fit the
// state of the call and drops the others in silence.
#include "server/apps/apps.h"
#include "server/apps/call/lines/sip_digits.h"
#include "server/apps/call/pbx_primitives.h"
#include "server/apps/call_settings.h"

namespace app_cc::sip_line {
namespace {

using enum SipLineState;

void SendToSip(Signal signal) {
  const SubEvent primitive = signal.sub_event();
  SendSignal(std::move(signal), PROTOCOL_HANDLER_PROCESS_ID, PROTOCOL_HANDLER_PRIMITIVE, primitive);
}

void SendToCallControl(Signal signal) {
  const SubEvent primitive = signal.sub_event();
  SendSignal(std::move(signal), APP_CC_PROCESS_ID, APP_CC_PRIMITIVE, primitive);
}

bool AllowsNg(const Call& call) {
  return GetNgCallControl() && (!call.current_dect || HasNativeHandset(call));
}

Signal CopyOfConnect(const Signal& signal, const Call& call) {
  Signal copy = signal.Clone();
  if (auto* connect = copy.As<PbxCcConnect>(); connect && !AllowsNg(call)) {
    connect->ng_capability = 0;
    connect->ng_status = 0;
  }
  return copy;
}

// From call control.

void pass_to_interface(const Signal& signal, Call&) { SendToSip(signal.Clone()); }

void cc_setup_idle_iwu_sip(const Signal& signal, Call& call) {
  Signal copy = signal.Clone();
  if (auto* setup = copy.As<PbxCcSetup>(); setup && !AllowsNg(call)) setup->ng_capability = 0;
  SendToSip(std::move(copy));
}

void cc_connect_waitinc_iwu_sip(const Signal& signal, Call& call) { SendToSip(CopyOfConnect(signal, call)); }

void pass_link_answer(const Signal& signal, Call&) {
  ForwardSignal(signal.Clone(), PROTOCOL_HANDLER_PROCESS_ID);
}

// From the SIP process.

void pass_to_app_cc(const Signal& signal, Call&) { SendToCallControl(signal.Clone()); }

void pass_link_request(const Signal& signal, Call&) { ForwardSignal(signal.Clone(), APP_CC_PROCESS_ID); }

void cc_setup_idle_sip(const Signal& signal, Call& call) {
  const auto* setup = signal.As<PbxCcSetup>();
  if (!setup) return;
  call.alert_param = setup->alert_param;
  call.ng_flag = setup->ng_capability;
  call.number = setup->called_number.view();
  call.name = setup->called_name.view();
  if (setup->alert_kind == PbxCcSetup::kAlertKindDistinctive) call.alert_signal = kSignalAlertingPattern6;
  SendPbxSetupToAppCC(call, setup->alert_kind, setup->calling_number.view(), setup->calling_name.view());
}

void cc_setup_ack_waitout_sip(const Signal& signal, Call& call) {
  if (const auto* ack = signal.As<PbxCcSetupAck>()) call.ng_flag = ack->ng_capability;
  SendPbxSetupAckToAppCC(call);
}

void cc_connect_waitout_sip(const Signal& signal, Call& call) {
  SendToCallControl(CopyOfConnect(signal, call));
  if (call.sip->queued_info) StartDigitPauseTimer(call);
}

// While the handset is in an internal call, the end of a SIP call is none of call control's business.

void cc_release_waitout_sip(const Signal& signal, Call& call) {
  if (call.kind != kLineDect) return pass_to_app_cc(signal, call);
  SendToIntf(NewSignal<PbxCcReleaseCom>(), PBX_CC_RELEASE_COM_prim, call, APP_CC_SIP_PROCESS_ID);
}

void cc_release_com_waitout_sip(const Signal& signal, Call& call) {
  if (call.kind != kLineDect) pass_to_app_cc(signal, call);
}

// clang-format off

const StateTableRow kFromCallControl{APP_CC_PRIMITIVE, {
    {PBX_CC_SETUP_prim, {
        On({Idle, WaitReserve},                                          cc_setup_idle_iwu_sip,      WaitOutgoing),
        On({WaitIncoming},                                               no_action,                  Connected),
    }},
    {PBX_CC_INFO_prim, {
        On({WaitOutgoing},                                               cc_info_waitout_iwu_sip,    kStay),
        On({WaitIncoming, Connected},                                    cc_info_waitinc_iwu_sip,    kStay),
    }},
    {PBX_CC_ALERTING_prim, {
        On({WaitOutgoing, WaitIncoming, Connected},                      pass_to_interface,          kStay),
    }},
    {PBX_CC_CONNECT_prim, {
        On({WaitIncoming, WaitReserve},                                  cc_connect_waitinc_iwu_sip, Connected),
    }},
    {PBX_CC_RELEASE_prim, {
        On({WaitOutgoing, WaitIncoming, Connected, WaitIntfRelease},     pass_to_interface,          WaitIntfRelease),
        On({WaitPpRelease, WaitReserve},                                 pass_to_interface,          WaitPpRelease),
    }},
    {PBX_CC_RELEASE_COM_prim, {
        On({Idle},                                                       no_action,                  kStay),
        Otherwise(                                                       pass_to_interface,          Idle),
    }},
    {PBX_NG_HOLD_ind,     {On({Connected},                               pass_to_interface,          kStay)}},
    {PBX_NG_TRANSFER_ind, {On({Connected},                               pass_to_interface,          kStay)}},
    {PBX_NG_ACCEPT_ind,   {On({Connected},                               pass_to_interface,          kStay)}},
    {PBX_NG_END_ind,      {On({Connected},                               pass_to_interface,          kStay)}},
    {PBX_NG_SWAP_ind,     {On({Connected},                               pass_to_interface,          kStay)}},
    {PBX_NG_JOIN_ind,     {On({Connected},                               pass_to_interface,          kStay)}},
    {PBX_NG_NEW_ind,      {On({WaitOutgoing, Connected},                 pass_to_interface,          kStay)}},
    {PBX_NG_RELEASE_cfm,  {On({Connected},                               pass_to_interface,          kStay)}},
}};

const StateTableRow kFromSip{PROTOCOL_HANDLER_PRIMITIVE, {
    {PBX_CC_SETUP_prim, {
        On({Idle, WaitReserve},                                          cc_setup_idle_sip,          WaitIncoming),
        On({WaitPpRelease},                                              cc_setup_idle_sip,          kStay),
    }},
    // Idle and WaitReserve keep their state: an acknowledgement there belongs to no call of ours, and a move
    // would leave the SIP side's record waiting with no call behind it.
    {PBX_CC_SETUP_ACK_prim, {
        On({WaitOutgoing},                                               cc_setup_ack_waitout_sip,   kStay),
    }},
    {PBX_CC_INFO_prim, {
        On({WaitOutgoing, WaitIncoming, Connected},                      pass_to_app_cc,             kStay),
        On({WaitIntfRelease},                                            no_action,                  WaitPpRelease),
        On({WaitPpRelease},                                              no_action,                  WaitIntfRelease),
    }},
    {PBX_CC_CALL_PROC_prim, {
        On({WaitOutgoing},                                               pass_to_app_cc,             kStay),
    }},
    {PBX_CC_ALERTING_prim, {
        On({WaitOutgoing, WaitIncoming, Connected},                      pass_to_app_cc,             kStay),
        On({WaitIntfRelease},                                            no_action,                  WaitPpRelease),
        On({WaitPpRelease},                                              no_action,                  WaitIntfRelease),
    }},
    {PBX_CC_CONNECT_prim, {
        On({WaitOutgoing, WaitIncoming, Connected},                      cc_connect_waitout_sip,     Connected),
    }},
    {PBX_CC_CONNECT_ACK_prim, {
        On({Connected},                                                  pass_to_app_cc,             kStay),
    }},
    {PBX_CC_RELEASE_prim, {
        On({WaitOutgoing, WaitIncoming, Connected, WaitReserve},         cc_release_waitout_sip,     WaitPpRelease),
    }},
    {PBX_CC_RELEASE_COM_prim, {
        On({Idle},                                                       no_action,                  kStay),
        Otherwise(                                                       cc_release_com_waitout_sip, Idle),
    }},
    {PBX_NG_SETUP_req,    {On({Connected},                               pass_to_app_cc,             kStay)}},
    {PBX_NG_HOLD_res,     {On({Connected},                               pass_to_app_cc,             kStay)}},
    {PBX_NG_RELEASE_req,  {On({Connected},                               pass_to_app_cc,             kStay)}},
    {PBX_NG_TRANSFER_res, {On({Connected},                               pass_to_app_cc,             kStay)}},
    {PBX_NG_STATUS_req,   {On({WaitOutgoing, WaitIncoming, Connected},   pass_to_app_cc,             kStay)}},
    {PBX_NG_SWAP_res,     {On({Connected},                               pass_to_app_cc,             kStay)}},
    {PBX_NG_JOIN_res,     {On({Connected},                               pass_to_app_cc,             kStay)}},
}};

const StateTableRow kLinkControl{LCE_PRIMITIVE, {
    {LCE_RESOURCE_RESERVE_req, {
        On({Idle},                                                       pass_link_request,          WaitReserve),
        Otherwise(                                                       pass_link_request,          kStay),
    }},
    {LCE_LINK_RELEASE_req, {
        On({WaitIntfRelease},                                            pass_link_request,          WaitPpRelease),
        On({WaitPpRelease},                                              pass_link_request,          WaitIntfRelease),
        On({WaitReserve},                                                pass_link_request,          Idle),
        Otherwise(                                                       pass_link_request,          kStay),
    }},
    {LCE_RESOURCE_RESERVE_cfm, {
        On({WaitReserve},                                                pass_link_answer,           Idle),
        Otherwise(                                                       pass_link_answer,           kStay),
    }},
    {LCE_LINK_RELEASE_ind, {
        On({WaitIntfRelease},                                            pass_link_answer,           WaitPpRelease),
        On({WaitPpRelease},                                              pass_link_answer,           WaitIntfRelease),
        On({WaitReserve},                                                pass_link_answer,           Idle),
        Otherwise(                                                       pass_link_answer,           kStay),
    }},
}};

const StateTable kTable{
    .name = "App_cc_sip",
    .event_not_found = Always(no_action, Idle),
    .sub_event_not_found = Always(no_action, Idle),
    .rows = {
        {INITIALIZE_EVENT, {{0, {}}}},
        kFromCallControl,
        kFromSip,
        kLinkControl,
        {TIMEOUT_EVENT, {{DIGIT_PAUSE_TIMER, {On({WaitOutgoing, Connected}, RestoreCCInfoSignal, kStay)}}}},
    },
};

// clang-format on

Call& InstanceFor(const Signal& signal) {
  switch (signal.event()) {
    case TIMEOUT_EVENT:
    case LCE_PRIMITIVE:
    case APP_CC_PRIMITIVE: return CreateAppCCInstance(GetPpAddress(signal.header()));
    case PROTOCOL_HANDLER_PRIMITIVE:
      if (const auto* head = signal.As<PbxHead>()) return CreateAppCCInstance(PpidToPmid(head->down_ppid));
      break;
    default: break;
  }
  return CreateDummyAppCCInstance();
}

}  // namespace
}  // namespace app_cc::sip_line

void AppCCSipSignalHandler(Signal signal) {
  using namespace app_cc;
  Call& call = sip_line::InstanceFor(signal);
  if (!call.sip) call.sip = std::make_unique<AppCCSipData>();
  RunStateTable(sip_line::kTable, signal, call, call.sip->state);
  if (call.sip->state == SipLineState::Idle || call.kind == kLineDummy) call.sip.reset();
  ReleaseAppCCInstance(call);
}
