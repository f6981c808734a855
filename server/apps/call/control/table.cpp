// The state machine of call control, which runs once for each handset in a call.
#include "proto/signal/app_ss.h"
#include "proto/signal/pp_rfp_status.h"
#include "server/apps/call/control/handlers.h"

namespace app_cc {
namespace {

using enum CallState;

// Fills the cells for signals that do not fit the state the handset is in; it traces and does
// nothing else. The cell's next state still counts, so a logged signal can move the machine:
// PBX_CC_CONNECT_ACK_prim in WaitOutgoing is logged and leads to Connected, and FAKE_SIGNAL in
// Connected is logged and leads to Idle. Cells with no_action are for signals passed over without
// this trace, such as PBX_CC_RELEASE_prim in WaitPpRelease, a state that an earlier release by the
// line already led to.
void log_unexpected(const Signal& signal, Call& call) {
  // The state comes from the handset's part and not from the call, since each handset in a call
  // runs the machine by itself. current_dect is read unchecked, so it must point to the part the
  // signal is for before this handler runs.
  TraceUnexpectedSignal("app_cc.c", signal, call, call.current_dect->state);
}

// clang-format off

const StateTableRow kFromLine{APP_CC_PRIMITIVE, {
    {PBX_CC_SETUP_prim, {
        On({Idle, WaitPaging},                                               ccsetup_idle_intf_appcc,                   WaitIncoming),
        On({WaitOutgoing},                                                   ccsetup_wait_out_intf_appcc,               Connected),
        On({Connected, InternalConnected, ClickToDial},                      ccreleasecom_connected_intf_appcc,         kStay),
        On({WaitIntfRelease},                                                ccsetup_wait_intf_release_intf_appcc,      kStay),
        On({WaitPpRelease},                                                  hold_setup,                                kStay),
    }},
    {PBX_CC_SETUP_ACK_prim, {
        On({WaitOutgoing, InternalWaitOutgoing},                             ccsetup_ack_wait_out_intf_appcc,           kStay),
        On({Idle, WaitIncoming, Connected, WaitIntfRelease, WaitPpRelease},  log_unexpected,                            kStay),
    }},
    {PBX_CC_INFO_prim, {
        On({Idle, WaitIntfRelease, WaitPaging},                              no_action,                                 kStay),
        On({WaitIncoming},                                                   ccinfo_wait_inc_intf_appcc,                kStay),
        Otherwise(                                                           ccinfo_wait_out_intf_appcc,                kStay),
    }},
    {PBX_CC_CALL_PROC_prim, {
        On({WaitOutgoing, InternalWaitOutgoing},                             cccallproc_wait_out_intf_appcc,            kStay),
        On({Idle, WaitIncoming, Connected, WaitIntfRelease, WaitPpRelease},  log_unexpected,                            kStay),
    }},
    {PBX_CC_ALERTING_prim, {
        On({WaitOutgoing, Connected, InternalWaitOutgoing, InternalConnected}, cc_alerting_wait_out_intf_appcc,         kStay),
        On({ClickToDial},                                                    feedback_intf,                             kStay),
    }},
    {PBX_CC_CONNECT_prim, {
        On({WaitOutgoing},                                                   ccconnect_wait_out_intf_appcc,             Connected),
        On({InternalWaitOutgoing},                                           ccconnect_wait_out_intf_appcc,             InternalConnected),
        On({ClickToDial},                                                    connect_click2dial_intf_appcc,             kStay),
        On({WaitIncoming, WaitIntfRelease, WaitPpRelease},                   log_unexpected,                            kStay),
    }},
    {PBX_CC_CONNECT_ACK_prim, {
        On({Connected, InternalConnected},                                   ccconnect_ack_connect_intf_appcc,          kStay),
        On({WaitOutgoing},                                                   log_unexpected,                            Connected),
        On({WaitIncoming, WaitIntfRelease, WaitPpRelease},                   log_unexpected,                            kStay),
    }},
    {PBX_CC_RELEASE_prim, {
        On({Idle, WaitPpRelease},                                            no_action,                                 kStay),
        On({WaitIncoming, WaitPaging},                                       ccrelease_wait_inc_intf_appcc,             WaitPpRelease),
        On({WaitIntfRelease},                                                ccrelease_wait_intf_release_intf_appcc,    Idle),
        Otherwise(                                                           ccrelease_wait_out_intf_appcc,             WaitPpRelease),
    }},
    {PBX_CC_RELEASE_COM_prim, {
        On({WaitOutgoing, InternalWaitOutgoing},                             ccreleasecom_wait_out_intf_appcc,          WaitPpRelease),
        On({WaitIncoming},                                                   ccreleasecom_wait_inc_intf_appcc,          Idle),
        On({Connected, InternalConnected, ClickToDial},                      ccreleasecom_con_intf_appcc,               WaitPpRelease),
        On({WaitPaging},                                                     ccreleasecom_con_intf_appcc,               Idle),
        On({WaitIntfRelease},                                                ccreleasecom_wait_intf_release_intf_appcc, Idle),
        On({WaitPpRelease},                                                  log_unexpected,                            kStay),
    }},
    {CC_INTERNAL_CALL, {
        On({WaitOutgoing},                                                   ccinternal_wait_out_intf_appcc,            InternalWaitOutgoing),
        On({Connected},                                                      ccinternal_wait_out_intf_appcc,            InternalConnected),
    }},

    {CLICK_TO_DIAL_req, {
        On({Idle},                                                           click2dial_idle_intf_appcc,                kByHandler),
        Otherwise(                                                           click2dial_busy,                           kStay),
    }},
    {PP_RECONFIG_req, {}},
    {CALL_RELEASE_req, {
        On({Idle, WaitIntfRelease, WaitPpRelease, WaitPaging},               destroy_voice_call_wait_outg,              kStay),
        Otherwise(                                                           destroy_voice_call_wait_outg,              Idle),
    }},
    {SEND_DIGITS_req, {
        On({WaitPaging},                                                     no_action,                                 kStay),
        Otherwise(                                                           send_digits_to_interface,                  kStay),
    }},
    {CALL_ALERTING_TONE_req, {
        On({Idle, WaitPpRelease, InternalWaitOutgoing, WaitPaging},          no_action,                                 kStay),
        Otherwise(                                                           send_alerting_and_tones,                   kStay),
    }},
    {CALL_DISPLAY_req, {
        On({WaitPaging},                                                     no_action,                                 kStay),
        Otherwise(                                                           send_display_update_to_pp,                 kStay),
    }},

    {PBX_NG_SETUP_req,    {On({Connected},                                   ng_setup_req_connected_intf,               kStay)}},
    {PBX_NG_HOLD_res,     {On({Connected},                                   ng_res_connected_intf,                     kStay)}},
    {PBX_NG_RELEASE_req,  {On({Connected},                                   ng_release_req_connected_intf,             kStay)}},
    {PBX_NG_TRANSFER_res, {On({Connected},                                   ng_res_connected_intf,                     kStay)}},
    {PBX_NG_STATUS_req,   {On({WaitOutgoing, Connected},                     ng_status_req_connected_intf,              kStay)}},
    {PBX_NG_SWAP_res,     {On({Connected},                                   ng_res_connected_intf,                     kStay)}},
    {PBX_NG_JOIN_res,     {On({Connected},                                   ng_res_connected_intf,                     kStay)}},
}};

// Mirrors kFromLine for signals from the handset. A call out goes from Idle to WaitOutgoing on
// CC_SETUP_prim and to Connected on the line's PBX_CC_CONNECT_prim; a call in goes from Idle to
// WaitIncoming on PBX_CC_SETUP_prim and to Connected on CC_CONNECT_prim. The side that releases
// first decides the wait: CC_RELEASE_prim in Connected leads to WaitIntfRelease until the line's
// PBX_CC_RELEASE_COM_prim gives Idle, while PBX_CC_RELEASE_prim leads to WaitPpRelease until
// CC_RELEASE_COM_prim does. A CC_SETUP_prim in WaitIncoming also ends in Connected, and one in
// WaitIntfRelease goes to hold_setup, as the old call still waits for its line.
const StateTableRow kFromHandset{IWU_PRIMITIVE, {
    {CC_SETUP_prim, {
        On({Idle, WaitPaging},                                               ccsetup_idle_iwu_appcc,                    WaitOutgoing),
        On({WaitOutgoing},                                                   log_unexpected,                            kStay),
        On({WaitIncoming},                                                   ccsetup_wait_inc_iwu_appcc,                Connected),
        On({Connected},                                                      ccsetup_con_iwu_appcc,                     kStay),
        On({WaitIntfRelease},                                                hold_setup,                                kStay),
        On({WaitPpRelease},                                                  ccsetup_con_iwu_appcc,                     Idle),
    }},
    {CC_ALERTING_prim, {
        On({WaitOutgoing},                                                   ccalerting_wait_out_iwu_appcc,             kStay),
        On({WaitIncoming},                                                   ccalerting_wait_inc_iwu_appcc,             kStay),
        On({Idle, Connected, WaitIntfRelease, WaitPpRelease},                log_unexpected,                            kStay),
    }},
    {CC_CONNECT_prim, {
        On({WaitIncoming},                                                   ccconnect_wait_inc_iwu_appcc,              Connected),
        On({ClickToDial},                                                    ccconnect_click2dial_iwu_appcc,            kStay),
        On({Idle, WaitOutgoing, Connected, WaitIntfRelease, WaitPpRelease},  log_unexpected,                            kStay),
    }},
    {CC_RELEASE_prim, {
        On({Idle},                                                           log_unexpected,                            kStay),
        On({WaitIncoming},                                                   ccrelease_wait_inc_iwu_appcc,              WaitIntfRelease),
        On({WaitIntfRelease, WaitPpRelease},                                 CCRelease_Wait_intf_release_iwu_appcc,     Idle),
        On({InternalWaitOutgoing},                                           no_action,                                 WaitIntfRelease),
        Otherwise(                                                           ccrelease_wait_out_iwu_appcc,              WaitIntfRelease),
    }},
    {CC_RELEASE_COM_prim, {
        On({WaitOutgoing, InternalWaitOutgoing, WaitPaging},                 ccreleasecom_wait_out_iwu_appcc,           Idle),
        On({WaitIncoming},                                                   ccreleasecom_wait_inc_iwu_appcc,           Idle),
        On({Connected, InternalConnected, ClickToDial},                      ccreleasecom_wait_out_iwu_appcc,           WaitIntfRelease),
        On({WaitIntfRelease},                                                ccreleasecom_wait_intf_release_iwu_appcc,  Idle),
        On({WaitPpRelease},                                                  ccreleasecom_wait_pp_release_iwu_appcc,    Idle),
    }},
    {CC_INFO_prim, {
        On({Idle},                                                           log_unexpected,                            kStay),
        On({WaitIntfRelease, WaitPpRelease, WaitPaging},                     no_action,                                 kStay),
        Otherwise(                                                           ccinfo_wait_out_iwu_appcc,                 kStay),
    }},
    {CC_CHIPERING_STATUS_prim, {
        On({Idle},                                                           log_unexpected,                            kStay),
        On({WaitPaging},                                                     no_action,                                 kStay),
        Otherwise(                                                           cc_ciphering_status,                       kStay),
    }},
    {FAKE_SIGNAL, {
        On({Idle, WaitIncoming, WaitIntfRelease, WaitPpRelease, WaitPaging}, no_action,                                 Idle),
        Otherwise(                                                           log_unexpected,                            Idle),
    }},
}};

// A demand to drop the call takes it to Idle at once, without the WaitIntfRelease or WaitPpRelease
// step that a release by the line or the handset goes through. In the four states listed there is
// no call yet or its release is under way, so nothing is done and the wait can end in its own way.
// The same four keep their state for CALL_RELEASE_req in kFromLine, but there the handler runs in
// them too. A new CallState would fall under Otherwise, so one without a call to drop has to be
// added to both lists.
const StateTableRow kFromMessaging{APP_SS_PRIMITIVE, {
    {SS_DESTROY_VOICE_CALL, {
        On({Idle, WaitIntfRelease, WaitPpRelease, WaitPaging},               no_action,                                 kStay),
        Otherwise(                                                           ss_destroy_voice_call_wait_outg,           Idle),
    }},
}};

// Each expiry counts only together with the state it finds. A line that stays silent for the 4 s
// of INTF_OUTGOING_TIMER takes WaitOutgoing to WaitPpRelease; if PP_RELEASE_TIMER runs there and
// its 300 s pass too, the handset's part ends in Idle, so a silent handset cannot hold it for
// good. StopCallTimers does not stop DELAYED_RELEASE_TIMER, which can therefore still expire in
// Idle or WaitPaging, where it is ignored. ClickToDial is ended by three of these timers, the
// click-to-dial, delayed and NCTAP release ones, while B_ANSWER_TIMER leaves the state as it is.
const StateTableRow kTimers{TIMEOUT_EVENT, {
    {PP_RELEASE_TIMER, {
        On({WaitIntfRelease},                                                pprelease_timer_wait_intf_release,         Idle),
        On({WaitPpRelease},                                                  pprelease_timer_wait_pp_release,           Idle),
    }},
    {INTF_RELEASE_TIMER, {
        On({WaitIntfRelease},                                                intf_release_timer_wait_intf_release,      Idle),
    }},
    {INTF_OUTGOING_TIMER, {
        On({WaitOutgoing, InternalWaitOutgoing},                             intf_outg_timer_wait_outg,                 WaitPpRelease),
        On({WaitIntfRelease},                                                no_action,                                 Idle),
    }},
    {B_ANSWER_TIMER, {
        On({Connected, InternalConnected, ClickToDial},                      b_answer_timer_connected,                  kStay),
    }},
    {RING_PP_STOP_TIMER, {
        On({WaitIncoming},                                                   ring_pp_stop_timer_wait_inc,               kStay),
    }},
    {CLICK2DIAL_RELEASE_INTF_TIMER, {
        On({ClickToDial},                                                    c2d_release_intf_click2dial,               Idle),
    }},
    {DELAYED_RELEASE_TIMER, {
        On({Idle, WaitPaging},                                               no_action,                                 kStay),
        On({ClickToDial},                                                    delayed_release_stop_timer,                Idle),
        Otherwise(                                                           delayed_release_stop_timer,                kStay),
    }},
    {NCTAP_RELEASE_TIMER, {
        On({WaitIntfRelease},                                                nc_tap_release_timer,                      kStay),
        On({ClickToDial},                                                    no_action,                                 Idle),
    }},
}};

// WaitPaging stands for a link that is reserved before there is a call. LCE_RESOURCE_RESERVE_req
// leads there from Idle, and a setup from either side then treats it like Idle: PBX_CC_SETUP_prim
// leads on to WaitIncoming, CC_SETUP_prim to WaitOutgoing. A reservation that is given up returns
// to Idle, by LCE_LINK_RELEASE_req or LCE_LINK_RELEASE_ind. In the other states both run their
// handler but keep the state, so a release of the link does not by itself move a call on in this
// table. A reservation during WaitPpRelease keeps the state too, so the handset's release can
// still finish.
const StateTableRow kLinkControl{LCE_PRIMITIVE, {
    {LCE_RESOURCE_RESERVE_req, {
        On({Idle},                                                           lce_ressource_reserve_req,                 WaitPaging),
        On({WaitPpRelease, WaitPaging},                                      lce_ressource_reserve_req,                 kStay),
        Otherwise(                                                           lce_ressource_reserve_busy,                kStay),
    }},
    {LCE_LINK_RELEASE_req, {
        On({WaitPaging},                                                     lce_link_release_req,                      Idle),
        Otherwise(                                                           lce_link_release_req,                      kStay),
    }},
    {LCE_RESOURCE_RESERVE_cfm, {
        Always(                                                              lce_ressource_reserve_cfm,                 kByHandler),
    }},
    {LCE_LINK_RELEASE_ind, {
        On({WaitPaging},                                                     lce_link_release_cfm,                      Idle),
        Otherwise(                                                           lce_link_release_cfm,                      kStay),
    }},
}};

// Joins the groups into one table, ordered by event, then sub-event, then state. A signal whose
// event or sub-event has no entry is not merely dropped: the fallbacks name Idle as the next
// state, so in Connected it would cost the machine its state. Give each new primitive an entry
// before anything sends it; one that should change nothing needs no_action with kStay. The five
// requests that CcFromEmdSignalHandler passes on have theirs in kFromLine, under APP_CC_PRIMITIVE.
// The groups stand above this definition because objects of one file are initialised from top to
// bottom, and this one is built from them.
const StateTable kTable{
    .name = "App_cc",
    .event_not_found = Always(no_action, Idle),
    .sub_event_not_found = Always(no_action, Idle),
    .rows = {
        {INITIALIZE_EVENT, {{0, {}}}},
        kFromLine,
        kFromHandset,
        kFromMessaging,
        kTimers,
        kLinkControl,
        {HL_ME_PRIMITIVE, {{HL_ME_PP_RFP_STATUS_ind, {Always(set_rfp_in_AppCCInstanceData_data, kStay)}}}},
    },
};

// clang-format on

}  // namespace

// The table is const and one copy serves all handsets: what changes is the state in each
// AppCCDectInstance, not the cells. The reference stays valid for the life of the program. Ask for
// it after static initialisation, since a global in another file that called this earlier might
// find kTable not built yet. The rows and log_unexpected sit in the unnamed namespace, so other
// files reach them through this function alone.
const StateTable& CallControlTable() { return kTable; }

}  // namespace app_cc
