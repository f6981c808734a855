// What a Lync pool hands its clients once they have registered: in-band provisioning, the location profile,
// and the new REGISTER that a registration notification asks for.
#include "lib/qsf/log.h"
#include "lib/qsf/system.h"
#include "lib/qsf/text.h"
#include "server/core/text.h"
#include "server/sip/config.h"
#include "server/sip/transaction/requests.h"
#include "server/sipcall/call/call.h"
#include "server/sipcall/endpoint/endpoint.h"
#include "server/sipcall/endpoint/registration.h"
#include "server/sipcall/lync/lync.h"
#include "server/sipcall/lync/webservice.h"
#include "server/sipcall/xml_path.h"

namespace sip {
namespace {

constexpr char kLocationProfileType[] = "application/ms-location-profile-definition+xml";
constexpr char kMediaRelayAuthType[] = "application/msrtc-media-relay-auth+xml";
constexpr char kProvisioningGroupListNs[] = "http://schemas.microsoft.com/2006/09/sip/provisioninggrouplist";
constexpr char kMediaRelayAuthNs[] = "http://schemas.microsoft.com/2006/09/sip/mrasp";
constexpr char kSchemaInstanceNs[] = "http://www.w3.org/2001/XMLSchema-instance";
constexpr int kRelayCredentialMinutes = 480;

constexpr const char* kProvisioningGroups[] = {"locationPolicy", "mediaConfiguration", "presencePolicyV2",
                                               "ServerConfiguration"};

bool IsTrue(const std::optional<std::string>& value) { return value && EqualsIgnoreCase(*value, "true"); }

// A SIP URI, or null for none or one that does not parse.
Uri SipUriOf(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  Uri uri = ParseUri(*text);
  return IsSipUri(uri.get()) ? std::move(uri) : nullptr;
}

// The pool's encryption policy wins over ours where the two cannot meet.
void ApplyEncryptionPolicy(std::string_view policy) {
  const MediaSettings& media = Config().media;
  if (policy == "SupportEncryption") {
    if (!media.srtp_enable) {
      LogMessage(kLogWarning,
                 "Lync inband-provisioning set to SupportEncryption, VXR set to Encryption Disabled.");
    } else if (media.srtp_required) {
      LogMessage(kLogNotice,
                 "Lync inband-provisioning set to SupportEncryption, VXR set to RequireEncryption - "
                 "overriding local setting.");
      SipConfigSetSrtpRequired(false);
    }
  } else if (policy == "RequireEncryption") {
    if (!media.srtp_enable) {
      LogMessage(kLogWarning,
                 "Lync inband-provisioning set to RequireEncryption, VXR set to Encryption Disabled.");
    } else if (!media.srtp_required) {
      LogMessage(kLogNotice,
                 "Lync inband-provisioning set to RequireEncryption, VXR set to Encryption Enabled - "
                 "overriding local setting.");
      SipConfigSetSrtpRequired(true);
    }
  } else if (policy == "DoNotSupportEncryption" && media.srtp_enable) {
    LogMessage(kLogWarning,
               "Lync inband-provisioning set to DoNotSupportEncryption, VXR set to Encryption %s.",
               media.srtp_required ? "Required" : "Enabled");
  }
}

void RequestMediaRelayCredentials(SipEndpoint& endpoint) {
  const std::string mras = XmlEscape(ToString(endpoint.mras_uri.get()));
  const std::string aor = XmlEscape(SipEndpointGetAor(endpoint));
  const char* location = endpoint.location == MediaLocation::kInternet ? "internet" : "intranet";
  const std::string body = Format(
      "<request requestID=\"1\" version=\"2.0\" to=\"%s\" from=\"%s\" xmlns=\"%s\" xmlns:xsi=\"%s\">"
      "<credentialsRequest credentialsRequestID=\"1\"><identity>%s</identity><location>%s</location>"
      "<duration>%d</duration></credentialsRequest></request>",
      mras.c_str(), aor.c_str(), kMediaRelayAuthNs, kSchemaInstanceNs, aor.c_str(), location,
      kRelayCredentialMinutes);
  const Address to = NewAddress(Clone(endpoint.mras_uri.get()));
  SendService(endpoint, *to, {.content_type = kMediaRelayAuthType, .content = body});
}

// The location information service that emergency calls ask; it shares the sign-in's credentials.
void UseLocationService(SipEndpoint& endpoint, const std::optional<std::string>& url) {
  LogTrace(kEndpointSource, "lisURI=%s WebServiceClient=%p", url.value_or("").c_str(),
           static_cast<const void*>(endpoint.ws_client.get()));
  if (!url || !endpoint.ws_credentials) return;
  endpoint.lis_client.reset();  // it refers to the service
  endpoint.lis_service = webservice_new(*endpoint.ws_credentials, *url);
  endpoint.lis_client = webservice_client_new(*endpoint.lis_service);
}

void UpdateEmergencyDialMask(SipEndpoint& endpoint, const LyncProvisioning& data) {
  const std::string combined = Format("%s;%s", data.emergency_dial_mask.value_or("").c_str(),
                                      data.emergency_dial_string.value_or("").c_str());
  if (!endpoint.emergency_dial_mask.empty() && endpoint.emergency_dial_mask == combined) return;
  endpoint.emergency_dial_mask = combined;
  SipEndpointSendEmergencyDialMask(endpoint);
}

void UpdatePrivacy(SipEndpoint& endpoint, bool privacy) {
  if (endpoint.lync_presence) return LyncPresenceSetPrivacyMode(endpoint, privacy);
  if (endpoint.full_functionality) LyncPresenceCreate(endpoint, privacy);
}

}  // namespace

void SipEndpointSubscribeProvisioning(SipEndpoint& endpoint) {
  std::string body = Format("<provisioningGroupList xmlns=\"%s\" subnet=\"%s\">", kProvisioningGroupListNs,
                            XmlEscape(GetLocalSubnet()).c_str());
  for (const char* group : kProvisioningGroups) body += Format("<provisioningGroup name=\"%s\"/>", group);
  body += "</provisioningGroupList>";
  SendSubscribe(endpoint, {.event = kProvisioningEvent,
                           .expiry = std::chrono::seconds{0},
                           .body = {.content_type = kProvisioningType, .content = std::move(body)}});
}

void SipEndpointRequestLocationProfile(SipEndpoint& endpoint) {
  const Address to = SipEndpointNewFrom(endpoint);
  if (!to || !to->url) return;
  AddParameter(to->url->url_params, "gruu");
  AddParameter(to->url->url_params, "opaque", "app:locationprofile:get");
  AddParameter(to->url->url_params, "default");
  SendService(endpoint, *to, {}, kLocationProfileType);
}

LyncProvisioning LyncParseProvisioning(std::string_view body) {
  LyncProvisioning data;
  XmlPathParse(body,
               {
                   {"provisionGroupList.provisionGroup[@name='ServerConfiguration'].mrasUri", data.mras_uri},
                   {"provisionGroupList.provisionGroup[@name='ServerConfiguration'].qosUri", data.qos_uri},
                   {"provisionGroupList.provisionGroup[@name='ServerConfiguration'].lisInternalUrl",
                    data.lis_internal_url},
                   {"provisionGroupList.provisionGroup[@name='ServerConfiguration'].enableBWPolicyCheck",
                    data.bw_policy_check},
                   {"provisionGroupList.provisionGroup[@name='ServerConfiguration'].ucPC2PCAVEncryption",
                    data.encryption},
                   {"provisionGroupList.provisionGroup[@name='mediaConfiguration'].propertyEntryList."
                    "property[@name='bypassEnabled']",
                    data.bypass_enabled},
                   {"provisionGroupList.provisionGroup[@name='mediaConfiguration'].propertyEntryList."
                    "property[@name='bypassId']",
                    data.bypass_id},
                   {"provisionGroupList.provisionGroup[@name='locationPolicy'].propertyEntryList."
                    "property[@name='EnhancedEmergencyServicesEnabled']",
                    data.e911_enabled},
                   {"provisionGroupList.provisionGroup[@name='locationPolicy'].propertyEntryList."
                    "property[@name='EmergencyDialString']",
                    data.emergency_dial_string},
                   {"provisionGroupList.provisionGroup[@name='locationPolicy'].propertyEntryList."
                    "property[@name='EmergencyDialMask']",
                    data.emergency_dial_mask},
                   {"provisionGroupList.provisionGroup[@name='presencePolicyV2'].propertyEntryList."
                    "property[@name='EnablePrivacyMode']",
                    data.privacy_mode},
               });
  return data;
}

std::optional<std::string> LyncLocationProfileName(std::string_view body) {
  std::optional<std::string> name;
  XmlPathParse(body, {{"LocationProfileDescription.Name", name}});
  return name;
}

void LyncRecvLocationProfile(SipEndpoint& endpoint, std::string_view body) {
  endpoint.location_profile.clear();
  std::optional<std::string> name = LyncLocationProfileName(body);
  if (!name) return LogMessage(kLogError, "Location Profile did not include a name");
  endpoint.location_profile = std::move(*name);
}

void SipEndpointRecvMsProvisioningNotify(SipEndpoint& endpoint, std::string_view body) {
  endpoint.bypass_id.clear();
  endpoint.mras_uri.reset();
  endpoint.qos_uri.reset();
  endpoint.emergency_dial_string.clear();

  const LyncProvisioning data = LyncParseProvisioning(body);
  endpoint.qos_uri = SipUriOf(data.qos_uri);
  endpoint.mras_uri = SipUriOf(data.mras_uri);
  endpoint.bw_policy_check = IsTrue(data.bw_policy_check);
  if (data.encryption) ApplyEncryptionPolicy(*data.encryption);
  if (endpoint.mras_uri) RequestMediaRelayCredentials(endpoint);

  UseLocationService(endpoint, data.lis_internal_url);
  if (IsTrue(data.bypass_enabled) && data.bypass_id) endpoint.bypass_id = *data.bypass_id;
  endpoint.e911_enabled = IsTrue(data.e911_enabled);
  endpoint.emergency_dial_string = data.emergency_dial_string.value_or("");
  UpdateEmergencyDialMask(endpoint, data);
  UpdatePrivacy(endpoint, IsTrue(data.privacy_mode));
}

void SipEndpointRecvRegistrationNotify(SipEndpoint& endpoint, std::string_view) {
  SipEndpointResetRegistration(endpoint);
  SipEndpointRegister(endpoint);
  for (SipCall* call : endpoint.calls()) {
    if (call->dialog) ClearAddresses(call->dialog->route_set);
    for (SipEarlyDialog& early : call->early_dialogs) {
      if (early.dialog) ClearAddresses(early.dialog->route_set);
    }
  }
}

}  // namespace sip
