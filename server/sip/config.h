// The settings of the SIP process. docs/configuration/sip.md tells what each key does.
#pragma once

#include <array>
#include <string>

#include "proto/signal/sip.h"
#include "server/sip/basics.h"

namespace sip {

enum class DnsMethod : uint8_t { kAddress, kSrv };
enum KeepAliveMethod : int { kKeepAliveOff = 0, kKeepAliveCrlf = 1, kKeepAliveOptions = 2 };

enum FeatureCode : uint8_t {
  kForwardUnconditionalCode,
  kForwardToVoicemailCode,
  kForwardOffCode,
  kPickupLocalCode,
  kPickupGroupCode,
  kMeetMeCode,
  kFeatureCodeCount,
};

struct ProxySetting {
  std::string domain;
  uint16_t port = 0;
  int priority = 0;
  int weight = 0;
};

// Translated at start-up.
struct StatusTexts {
  std::string error;
  std::string media_failed;
  std::string held;
  std::string hold_transfer;
  std::string transfer;
  std::string voicemail;
  std::string transport_error;
  std::string timeout_error;
  std::string transfer_pending;
  std::string joining_conference;
  std::string conference;
  std::string insufficient_bandwidth;
};

struct CallBlocking {
  SipBlockingReq::Mode mode = SipBlockingReq::kOff;
  std::string user_name;
  int response_code = 0;
};

// The keys under "sip.media.".
struct MediaSettings {
  int vlan_cos = 0;
  int tos = 0;
  bool sdp_ignore_version = false;
  bool sdp_hold_null_connection = false;
  bool sdp_hold_attribute_sendonly = false;
  bool sdp_answer_with_preferred = false;
  bool sdp_answer_single = false;
  bool srtp_enable = false;
  bool srtp_required = false;
  bool srtp_lifetime = false;
  bool srtp_mki = false;
  int ptime = 0;  // ms
  uint16_t port = 0;
  std::array<int, 6> codecs{};  // codec bits in order of preference; 0 ends the list
  bool ice_enable = false;
  bool turn_enable = false;
  std::string turn_server;
  std::string turn_username;
  std::string turn_password;
  bool default_relay = false;
  bool rfc3489 = false;
};

// A field is named after its key.
struct SipConfig {
  bool lync_mode = false;
  bool lync_trusted = false;
  std::string lync_online_login_host;  // the token service of the online pool
  std::string lync_culture;
  bool cucm_interworking = false;

  // Transport.
  uint16_t localport = 0;
  int vlan_cos = 0;
  int tos = 0;
  TransportKind transport = TransportKind::kUdp;
  bool use_sips_uri = false;
  bool tls_allow_insecure = false;
  bool separate_endpoint_ports = false;
  bool tcp_contact_ephemeral_port = false;
  int nat_keepalive = kKeepAliveOff;
  std::chrono::seconds nat_keepalive_interval{};
  std::string hostname;

  // Routing.
  std::string defaultdomain;
  std::array<ProxySetting, 4> proxies;
  DnsMethod dns_method = DnsMethod::kAddress;
  bool send_to_current_registrar = false;
  std::chrono::milliseconds client_transaction_timeout{};
  std::chrono::seconds blacklist_timeout{};
  int maxforwards = 0;
  std::string user_agent;
  std::string device_mac;

  // Registration.
  std::chrono::seconds registration_expire{};
  int registration_max_pending = 0;
  bool deregister_on_detach = false;
  bool gruu = false;
  bool handset_login = false;
  std::string auth_username;
  std::string auth_password;
  std::string auth_realm;

  // Calls.
  bool onholdtone = false;
  bool showstatustext = false;
  bool pound_dials_overlap = false;
  bool callwaiting = false;
  bool rfc3325 = false;
  bool send_bye_with_refer = false;
  bool send_bye_with_refer_notify = false;
  bool hold_before_refer = false;
  bool music_on_hold = false;
  bool allow_auto_offhook = false;
  bool dtmf_rtp = false;
  uint8_t dtmf_rtp_payload_type = 0;
  bool dtmf_info = false;
  std::chrono::milliseconds dtmf_duration{};
  MediaSettings media;
  bool feature_codes_enable = false;
  std::array<std::string, kFeatureCodeCount> feature_codes;
  StatusTexts status_texts;
  CallBlocking call_blocking;

  // Messages.
  bool mwi_enable = false;
  bool mwi_subscribe = false;
  std::chrono::seconds mwi_expire{};
  bool messaging_in_dialog = false;
  bool messaging_use_invite_header = false;
  bool message_blocking = false;
};

const SipConfig& Config();

// Reads all keys and follows their changes until SipConfigShutdown.
void SipConfigInit();
void SipConfigShutdown();

void SipConfigSetBlocking(const SipBlockingReq& request);

// Lync provisioning overrides the SRTP policy, in the stored settings and at once in the running ones.
void SipConfigSetSrtpRequired(bool required);

// "sips" for TLS with sip.use_sips_uri, else "sip".
const char* SipScheme();

}  // namespace sip
