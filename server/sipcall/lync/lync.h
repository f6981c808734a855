// What the SIP process and its endpoints call in the Lync integration, besides presence.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/qsockaddr/sockaddr.h"
#include "server/sip/basics.h"

struct MrRtcpStatistics;

namespace sip {

inline constexpr char kProvisioningEvent[] = "vnd-microsoft-provisioning-v2";
inline constexpr char kProvisioningType[] = "application/vnd-microsoft-roaming-provisioning-v2+xml";

// Services and provisioning.

void SipEndpointRequestLocationProfile(SipEndpoint& endpoint);
void SipEndpointSubscribeProvisioning(SipEndpoint& endpoint);
void SipEndpointRecvMsProvisioningNotify(SipEndpoint& endpoint, std::string_view body);
void SipEndpointRecvRegistrationNotify(SipEndpoint& endpoint, std::string_view body);
void LyncRecvLocationProfile(SipEndpoint& endpoint, std::string_view body);
void LyncRecvMediaRelayCredentials(SipEndpoint& endpoint, std::string_view body);
void LyncSendVqReport(SipEndpoint& endpoint, const SipCall& call, const MrRtcpStatistics& statistics);

// What an in-band provisioning notification holds, each value as its text.
struct LyncProvisioning {
  std::optional<std::string> mras_uri;
  std::optional<std::string> qos_uri;
  std::optional<std::string> lis_internal_url;
  std::optional<std::string> bw_policy_check;
  std::optional<std::string> encryption;
  std::optional<std::string> bypass_enabled;
  std::optional<std::string> bypass_id;
  std::optional<std::string> e911_enabled;
  std::optional<std::string> emergency_dial_string;
  std::optional<std::string> emergency_dial_mask;
  std::optional<std::string> privacy_mode;
};
LyncProvisioning LyncParseProvisioning(std::string_view body);

// The name that a location profile gives, or nothing.
std::optional<std::string> LyncLocationProfileName(std::string_view body);

// The media relay authentication service's answer, each value as its text.
struct LyncMediaRelayCredentials {
  std::optional<std::string> username, password;
  std::optional<std::string> host_name, direct_address;
  std::optional<std::string> udp_port, tcp_port;
};
LyncMediaRelayCredentials LyncParseMediaRelayCredentials(std::string_view body);

// The resolver's answer for the relay host that the media relay service named.
void SipEndpointSetMediaRelays(UserId user, int status, const std::vector<SockAddr>& addresses);

// The name of a media-resource codec bit in a call-quality report.
const char* LyncCodecName(uint32_t codec);

// Asks the location service where the endpoint's `handset_addresses` are; false when there is no such
// service. The answer goes to SipEndpointGetLocationsCallback, from the event loop.
bool LyncRequestEmergencyLocation(SipEndpoint& endpoint, uint32_t call_sequence_no);

// Conferences.

// What an invitation to a conference names: its focus and whether it offers audio.
struct LyncConfInvitation {
  std::optional<std::string> focus, audio;
};
LyncConfInvitation LyncConfParseInvitation(std::string_view body);

// Answers the invitation, and returns whether it was taken: then the endpoint has a LyncConf.
bool LyncConfRecvInvite(SipEndpoint& endpoint, TransactionId transaction, std::string_view body);
void LyncConfSendCCCPInvite(SipCall& call);
void LyncConfRecvInviteCCCPOk(SipCall& call);
void LyncConfRecvConferenceNotify(SipEndpoint& endpoint, std::string_view body);
// The URI of the audio-video unit in a conference-info document, or nothing when it has none or is not
// well-formed.
std::optional<std::string> FindAudioVideoUri(std::string_view body);

// Sign-in and certificates.

// Whether a PIN sign-in has begun in the place of the REGISTER.
bool SipEndpointStartPinSignIn(SipEndpoint& endpoint);
void SipEndpointRecvUserUpdate(SipEndpoint& endpoint);
void SipEndpointDeleteCert(SipEndpoint& endpoint);

// The endpoint's client certificate: checked, with its renewal scheduled; read from and written to the
// user's data cache.
void SipEndpointCertInit(SipEndpoint& endpoint);
void SipEndpointLoadCert(SipEndpoint& endpoint);
void SipEndpointStoreCert(SipEndpoint& endpoint);

// Starts the key thread, which makes no key until one is asked for or a reserve is wanted. From then on
// one key is kept in reserve.
void cert_init();
void cert_keep_reserve();
void cert_shutdown();

// The DHCPINFORM client calls back with every result.
void dhcp_init(std::function<void()> callback);
void dhcp_shutdown();
std::string dhcp_cert_prov_url();  // empty for none
// The URL that the options of a DHCP ACK give; empty for none.
std::string dhcp_options_cert_prov_url(ByteView options);

}  // namespace sip
