// The SIP user agent of one user. Its identity stays in the subscriber database and is read at each use.
#pragma once

#include <array>

#include "lib/qsf/signal.h"
#include "proto/signal/app_db.h"
#include "proto/signal/media_resource.h"
#include "server/sip/auth/auth.h"
#include "server/sip/transport/transport.h"
#include "server/sipcall/call/conference.h"
#include "server/sipcall/endpoint/handset_messages.h"
#include "server/sipcall/endpoint/subscriptions.h"
#include "server/sipcall/lync/presence.h"
#include "server/sipcall/lync/webservice_handles.h"

namespace sip {

enum class SipEndpointState : uint8_t {
  Idle,
  WaitDigits,
  SetupPage,
  ResourceAlloc,
  Call,
  OutgoingHold,
  TwoCalls_OutgoingHold,
  TwoCalls_Call,
  IncomingHold,
  OutgoingTransfer,
  IncomingTransferTransferee,
  Conference,
  Releasing,
  DeletePending,       // waits for its un-REGISTER or its calls to end
  AppDbRemovePending,  // the same, and the database waits for it
};

enum class CallForwardMode : uint8_t { kOff, kVoicemail, kUnconditional };

// As the media-resource protocol numbers them.
enum class MediaLocation : uint8_t { kUnknown, kInternet, kIntranet };
enum class Federation : uint8_t { kNone, kFederation, kPublicCloud };

inline constexpr std::chrono::seconds kFirstRetryInterval{30};
inline constexpr char kEndpointSource[] = "sipendpoint";  // in trace lines

// As the database had it at the last registration. A deleted user is gone from there before its endpoint has
// hung up and un-registered.
struct SipIdentity {
  std::string user_name;
  std::string domain;
  std::string auth_user;
  std::string auth_password;
  std::string uuid;
};

struct SipEndpoint {
  UserId user_id = 0;
  uint32_t serial = 0;  // differs from that of the user's earlier endpoints
  Ppid ppid = kNoPpid;  // changed by SipEndpointSetPpid only
  SipEndpointState state = SipEndpointState::Idle;
  bool marked_for_delete = false;
  SipPorts user_sockets;
  SipAuthState auth;
  SipIdentity last_identity;
  std::string epid;  // read with SipEndpointGetEpid

  // Registration.
  bool registered = false;
  bool registering = false;         // running or queued
  bool awaits_credentials = false;  // it holds a registration slot while a sign-in or certificate step runs
  std::string register_call_id;
  uint32_t register_cseq = 0;
  int register_status = 0;  // a status code, kTimeoutCode or kTransportErrorCode
  std::chrono::seconds min_expires{};
  std::chrono::seconds retry_interval = kFirstRetryInterval;
  std::chrono::milliseconds register_expiry{};  // on GetClock()
  Timer register_timer;
  TransportId register_connection = kNoTransport;
  std::string registrar_host;  // the address of the registrar that accepted the registration
  Uri registrar_uri;           // the fixed target of its requests
  std::string registrar_name;  // what that target was looked up by, when it is kept as an address
  Uri gruu;
  MediaLocation location = MediaLocation::kUnknown;
  std::optional<EndpointCreateReq> held_create_req;  // a handset sign-in that waits for the outcome

  // Subscriptions and texts.
  std::unique_ptr<SipSubscriptionHolder> mwi_holder;
  std::vector<std::unique_ptr<SipUasSubscription>> uas_subscriptions;
  HandsetMessages handset_messages;
  CallForwardMode call_forward_mode = CallForwardMode::kOff;
  std::vector<Dialog> messaging_dialogs;  // of instant-message sessions; each lives until its BYE

  // Calls. The call table owns them.
  SipCall* active_call = nullptr;
  SipCall* second_call = nullptr;
  bool call_waiting = false;
  bool handset_connected = false;
  uint8_t handset_caps = 0;
  int32_t mr_lid = -1;
  uint32_t codec_mask = 0;
  std::unique_ptr<MrTurnRecord> turn_record;  // made for a call, where most endpoints make none
  std::array<SockAddr, 2> handset_addresses;
  ConferenceSlot conference;

  // Lync.
  bool full_functionality = false;
  std::unique_ptr<LyncPresence> lync_presence;
  std::string location_profile;
  Uri mras_uri;
  Uri qos_uri;
  bool bw_policy_check = false;
  std::string bypass_id;
  bool e911_enabled = false;
  std::string emergency_dial_string;
  std::string emergency_dial_mask;
  std::string emergency_location;  // a PIDF-LO document
  bool geo_location_pending = false;

  // Lync sign-in and the client certificate that TLS-DSK presents. Both texts are PEM.
  std::string aor;  // as the certificate service resolved it, a "sip:" URI
  std::string certificate;
  std::string private_key;
  std::chrono::milliseconds cert_expiry{};  // on GetTime()
  Timer renew_timer;
  std::chrono::seconds renew_retry{};
  std::string sts_uri;  // the certificate service that a TLS-DSK challenge named
  WebServiceCredentialsHandle ws_credentials;
  WebServiceHandle ws_service;
  WebServiceClientHandle ws_client;
  bool key_requested = false;             // by the running sign-in
  std::chrono::milliseconds renew_due{};  // on GetClock(); the renewal may lie beyond a timer's reach
  WebServiceHandle lis_service;           // the location service that provisioning named
  WebServiceClientHandle lis_client;

  // Those that there are, the active one first.
  std::vector<SipCall*> calls() const;
};

const char* SipEndpointStateName(SipEndpointState state);
void SipEndpointSetState(SipEndpoint& endpoint, SipEndpointState state, TracePoint where);
void SipEndpointLogUnexpected(const SipEndpoint& endpoint, const char* what);
bool SipEndpointIsBusy(const SipEndpoint& endpoint);
bool SipEndpointIsDeleted(const SipEndpoint& endpoint);  // in one of the last two states

// The table.

SipEndpoint* SipEndpointFind(UserId user);
SipEndpoint* SipEndpointFindByPpid(Ppid ppid);
SipEndpoint* SipEndpointFindByNumber(std::string_view user_name);
std::vector<UserId> SipEndpointUsers();

SipEndpoint& SipEndpointCreate(UserId user);
void SipEndpointSetPpid(SipEndpoint& endpoint, Ppid ppid);

struct Deletion {
  bool unregister = false;
  bool report = false;  // to the database, when it is gone
  bool delete_certificate = false;
};

// The endpoint may be gone when this returns.
void SipEndpointDelete(SipEndpoint& endpoint, Deletion how);

// Frees it now, with the report that the database may be waiting for.
void SipEndpointCleanup(SipEndpoint& endpoint);

void SipEndpointSendRemoved(UserId user);
void SipEndpointShutdown();
void SipEndpointSendList(const Signal& request);

// Identity. The texts are UTF-8.

void SipEndpointRememberIdentity(SipEndpoint& endpoint);
std::string SipEndpointGetUserName(const SipEndpoint& endpoint);
std::string SipEndpointGetDisplayName(const SipEndpoint& endpoint);
std::string SipEndpointGetAuthUserName(const SipEndpoint& endpoint);
std::string SipEndpointGetAuthPassword(const SipEndpoint& endpoint);  // or sip.auth.password
std::string SipEndpointGetDomain(const SipEndpoint& endpoint);        // or sip.defaultdomain
std::string SipEndpointGetAor(const SipEndpoint& endpoint);
std::string SipEndpointGetEpid(SipEndpoint& endpoint);
std::string SipEndpointGetInstanceId(SipEndpoint& endpoint);
void SipEndpointAppendInstanceId(SipEndpoint& endpoint, std::string& text);
SockAddr SipEndpointGetLocalAddress(const SipEndpoint& endpoint);
Address SipEndpointNewFrom(const SipEndpoint& endpoint);

// These two are in the handsets' character set.
std::string SipEndpointGetCallForwardNumber(const SipEndpoint& endpoint);
std::string SipEndpointGetStandbyText(const SipEndpoint& endpoint);

// A write of the user's record: fill in the fields of the mask, then send it to DIST_PROCESS_ID. With
// `context` the user's id, SipEndpointRecvUserUpdate is called when it is done.
SignalOf<UserDataWriteReq> NewUserDataWrite(const SipEndpoint& endpoint, uint32_t field_mask,
                                            UserId context = 0);

}  // namespace sip
