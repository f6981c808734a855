// One call of an endpoint: an INVITE dialog with its offer and answer, its media session and what the handset
// is shown.
#pragma once

#include "server/sipcall/call/sdp.h"

namespace sip {

enum class SipCallState : uint8_t {
  Setup,
  SetupOutgoing,
  SetupOutgoing_WaitResponse,
  SetupIncoming,
  SetupIncoming_WaitConnect,
  ActiveCall,
  OutgoingReInvite_WaitResponse,
  OutgoingTransfer_WaitAccept,
  OutgoingTransfer_WaitStatus,
  Terminated,
};

enum class SdpState : uint8_t { kNone, kOfferSent, kAnswerDue, kComplete };

// Of a CUCM forced authorisation code.
enum class FacState : uint8_t { kNone, kRequested, kPrompted, kNotifying };

enum AlertKind : uint8_t { kAlertInternal = 0, kAlertExternal = 1, kAlertPrivateLine = 2 };
inline constexpr uint8_t kAutoAnswer = 129;

// One fork of an outgoing INVITE.
struct SipEarlyDialog {
  Dialog dialog;
  uint32_t last_rseq = 0;
  SipMediaDescription remote_media;
  uint32_t fork_index = 0;
};

inline constexpr int kNoSession = -1;

struct SipCall {
  uint32_t sequence_no = 0;
  SipEndpoint* endpoint = nullptr;
  SipCallState state = SipCallState::Setup;
  bool outgoing = false;
  std::chrono::milliseconds created_ms{};  // since 1970

  Address other_party;
  Address asserted_identity;
  std::string remote_user_agent;
  bool peer_100rel = false;
  bool emergency = false;
  Timer location_timer;  // limits an emergency call's wait for its location

  Timer call_timer;
  std::string digits;  // as they are dialled; once the call is set up, those to be sent when it is answered
  Address diverted_from;
  AlertKind alert_kind = kAlertInternal;
  uint8_t auto_answer_kind = 0;
  bool auto_connect = false;  // it replaces another call, and so does not ring
  bool early_media = false;
  bool alerting_sent = false;
  bool release_pending = false;  // PBX_NG_RELEASE_cfm is awaited
  SipHeaders invite_headers;     // for its first INVITE

  Dialog dialog;
  std::vector<SipEarlyDialog> early_dialogs;
  uint32_t connection_id = 0;                  // the fork that the call follows
  TransactionId transaction = kNoTransaction;  // its pending INVITE or UPDATE
  Message kept_request;                        // an INVITE that was answered 430 and waits for the UPDATE

  SdpState sdp_state = SdpState::kNone;
  SipMediaDescription local_media;
  struct {
    MediaDirection direction = MediaDirection::kSendRecv;
    bool music_on_hold = false;
  } agreed;  // what `local_media` said before our re-offer, and says again when that is refused
  SipMediaDescription remote_media;

  int session_id = kNoSession;   // on the endpoint's media channel
  bool session_ready = false;    // `local_media` is filled in
  bool complete_sent = false;    // MR_COMPLETE_req goes out once
  bool answer_deferred = false;  // the 200 waits for its confirmation

  FacState fac_state = FacState::kNone;
  bool hide_code = false;
  std::string status_line;  // the prompt for the code
  std::string fac_digits;   // those that are still to be notified
};

// The caller puts it into one of the endpoint's slots.
SipCall& SipCallCreate(SipEndpoint& endpoint, bool outgoing, Address other_party);

// Takes it out of its slot. One with a media session is freed only when that has been.
void SipCallDelete(SipCall* call);

SipCall* SipCallFind(uint32_t sequence_no);  // null once it is deleted

const char* SipCallStateName(SipCallState state);
void SipCallSetState(SipCall& call, SipCallState state, TracePoint where);

void SipCallShutdown();
void SipCallSendList(const Signal& request);

// Releases the handset's link and the calls, and drops the outstanding handset message.
void SipEndpointForceRelease(SipEndpoint& endpoint);

// The endpoint is about to be freed: its calls are deleted, and those that wait for their media session to be
// freed forget it.
void SipEndpointDeleteCalls(SipEndpoint& endpoint);

// Whether the user forwards calls, in which case the INVITE has been redirected.
bool SipEndpointForwardCall(SipEndpoint& endpoint, TransactionId transaction);

bool SipIsPhoneNumber(std::string_view user);

}  // namespace sip
