// fuzz options: -max_len=16384
// The small XML bodies that SIP requests and notifications carry (Lync's provisioning, location profile,
// media relays and conferencing, Cisco's remote-control requests, KPML subscriptions), read by the path
// reader with the paths that their handlers look for. The first byte chooses the handler.
#include <array>
#include <optional>
#include <string>

#include "server/sipcall/xml_path.h"

namespace {

using Value = std::optional<std::string>;

void Provisioning(std::string_view body) {
  std::array<Value, 8> v;
  sip::XmlPathParse(
      body, {{"provisionGroupList.provisionGroup[@name='ServerConfiguration'].mrasUri", v[0]},
             {"provisionGroupList.provisionGroup[@name='ServerConfiguration'].qosUri", v[1]},
             {"provisionGroupList.provisionGroup[@name='ServerConfiguration'].lisInternalUrl", v[2]},
             {"provisionGroupList.provisionGroup[@name='ServerConfiguration'].enableBWPolicyCheck", v[3]},
             {"provisionGroupList.provisionGroup[@name='ServerConfiguration'].ucPC2PCAVEncryption", v[4]},
             {"provisionGroupList.provisionGroup[@name='mediaConfiguration'].propertyEntryList."
              "property[@name='bypassEnabled']",
              v[5]},
             {"provisionGroupList.provisionGroup[@name='mediaConfiguration'].propertyEntryList.property[@"
              "name='bypassId']",
              v[6]},
             {"provisionGroupList.provisionGroup[@name='userSetting'].@privacyMode", v[7]}});
}

void MediaRelays(std::string_view body) {
  std::array<Value, 7> v;
  sip::XmlPathParse(body, {{"response.credentialsResponse.credentials.username", v[0]},
                           {"response.credentialsResponse.credentials.password", v[1]},
                           {"response.credentialsResponse.mediaRelayList.mediaRelay.hostName", v[2]},
                           {"response.credentialsResponse.mediaRelayList.mediaRelay.directIPAddress", v[3]},
                           {"response.credentialsResponse.mediaRelayList.mediaRelay.udpPort", v[4]},
                           {"response.credentialsResponse.mediaRelayList.mediaRelay.tcpPort", v[5]},
                           {"response.credentialsResponse.@duration", v[6]}});
}

void RemoteControl(std::string_view body) {
  std::array<Value, 7> v;
  sip::XmlPathParse(body, {{"x-cisco-remotecc-request.cfwdallupdate.linenumber", v[0]},
                           {"x-cisco-remotecc-request.cfwdallupdate.fwdaddress", v[1]},
                           {"x-cisco-remotecc-request.cfwdallupdate.tovoicemail", v[2]},
                           {"x-cisco-remotecc-request.holdretrievereq.dialogid.callid", v[3]},
                           {"x-cisco-remotecc-request.playtonereq.dialogid.callid", v[4]},
                           {"x-cisco-remotecc-request.playtonereq.tonetype", v[5]},
                           {"x-cisco-remotecc-request.statuslineupdatereq.dialogid.callid", v[6]}});
}

void Kpml(std::string_view body) {
  std::array<Value, 6> v;
  sip::XmlPathParse(body, {{"kpml-request.pattern.@criticaldigittimer", v[0]},
                           {"kpml-request.pattern.@extradigittimer", v[1]},
                           {"kpml-request.pattern.@interdigittimer", v[2]},
                           {"kpml-request.pattern.@persist", v[3]},
                           {"kpml-request.pattern.regex.@tag", v[4]},
                           {"kpml-request.pattern.regex", v[5]}});
}

void Others(std::string_view body) {
  std::array<Value, 3> v;
  sip::XmlPathParse(body, {{"Conferencing.focus-uri", v[0]},
                           {"Conferencing.audio.@available", v[1]},
                           {"LocationProfileDescription.Name", v[2]}});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view body{reinterpret_cast<const char*>(data) + 1, size - 1};
  constexpr void (*kHandlers[])(std::string_view) = {Provisioning, MediaRelays, RemoteControl, Kpml, Others};
  kHandlers[data[0] % std::size(kHandlers)](body);
  return 0;
}
