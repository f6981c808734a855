// The handlers of the call-control table. A name gives the primitive, the state and where the signal comes
// from: "iwu" the handset, "intf" the line application. All have a current part.
#pragma once

#include "server/apps/call/control/control.h"

namespace app_cc {

// outgoing.cpp
Handler ccsetup_idle_iwu_appcc;
Handler ccsetup_ack_wait_out_intf_appcc;
Handler cccallproc_wait_out_intf_appcc;
Handler cc_alerting_wait_out_intf_appcc;
Handler ccalerting_wait_out_iwu_appcc;
Handler ccconnect_wait_out_intf_appcc;
Handler ccconnect_ack_connect_intf_appcc;
Handler ccinfo_wait_out_intf_appcc;
Handler ccsetup_wait_out_intf_appcc;
Handler ccinternal_wait_out_intf_appcc;

// incoming.cpp
Handler ccsetup_idle_intf_appcc;
Handler ccalerting_wait_inc_iwu_appcc;
Handler ccinfo_wait_inc_intf_appcc;
Handler ring_pp_stop_timer_wait_inc;
Handler ccconnect_wait_inc_iwu_appcc;
Handler ccsetup_wait_inc_iwu_appcc;

// digits.cpp
Handler ccinfo_wait_out_iwu_appcc;

// handset_release.cpp
Handler ccrelease_wait_out_iwu_appcc;
Handler ccrelease_wait_inc_iwu_appcc;
Handler CCRelease_Wait_intf_release_iwu_appcc;
Handler ccreleasecom_wait_out_iwu_appcc;
Handler ccreleasecom_wait_inc_iwu_appcc;
Handler ccreleasecom_wait_intf_release_iwu_appcc;
Handler ccreleasecom_wait_pp_release_iwu_appcc;
Handler nc_tap_release_timer;

// line_release.cpp
Handler ccrelease_wait_out_intf_appcc;
Handler ccrelease_wait_inc_intf_appcc;
Handler ccrelease_wait_intf_release_intf_appcc;
Handler ccreleasecom_wait_out_intf_appcc;
Handler ccreleasecom_wait_inc_intf_appcc;
Handler ccreleasecom_con_intf_appcc;
Handler ccreleasecom_wait_intf_release_intf_appcc;
Handler delayed_release_stop_timer;
Handler b_answer_timer_connected;

// forced_release.cpp
Handler intf_outg_timer_wait_outg;
// Completes the release towards the handset only; the line has had its chance to respond.
Handler intf_release_timer_wait_intf_release;
// The handset has not responded, so both sides are sent the completion, the line with timer expiry
// as its reason.
Handler pprelease_timer_wait_pp_release;
Handler pprelease_timer_wait_intf_release;
Handler ss_destroy_voice_call_wait_outg;
// A rejection is always counted, but it ends the call only if the handset's part makes encryption
// mandatory.
Handler cc_ciphering_status;
// Keeps a copy of the set-up with the current part, so a part must not be freed while its held
// signals are still wanted.
Handler hold_setup;
// Counterpart of hold_setup: stops the outgoing timer, then puts the held signals back.
Handler ccsetup_wait_intf_release_intf_appcc;
// Releases the handset alone; nothing is sent to the line.
Handler ccsetup_con_iwu_appcc;
Handler ccreleasecom_connected_intf_appcc;

// ng.cpp
Handler ng_setup_req_connected_intf;
Handler ng_release_req_connected_intf;
Handler ng_status_req_connected_intf;
Handler ng_res_connected_intf;

// link.cpp
Handler lce_ressource_reserve_req;
Handler lce_ressource_reserve_busy;
Handler lce_ressource_reserve_cfm;
Handler lce_link_release_req;
Handler lce_link_release_cfm;
Handler set_rfp_in_AppCCInstanceData_data;

// application_requests.cpp
Handler click2dial_idle_intf_appcc;
// Refuses the request without changing the state of the call.
Handler click2dial_busy;
Handler ccconnect_click2dial_iwu_appcc;
Handler connect_click2dial_intf_appcc;
Handler c2d_release_intf_click2dial;
// Passes a line signal on to the application and does nothing else.
Handler feedback_intf;
// Ends both sides at once, unless the call is idle or already in release.
Handler destroy_voice_call_wait_outg;
// The digits take the same path as those from a handset, pauses and nurse call included.
Handler send_digits_to_interface;
Handler send_alerting_and_tones;
// Answers in every state, idle included, and the result says how far the call has got.
Handler send_display_update_to_pp;

}  // namespace app_cc
