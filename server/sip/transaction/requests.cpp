// The requests that belong to no call.
#include "server/sip/transaction/requests.h"

#include "lib/qsf/system.h"
#include "lib/qsf/text.h"
#include "server/core/identity.h"
#include "server/core/text.h"
#include "server/sip/config.h"
#include "server/sip/transaction/headers.h"
#include "server/sip/transport/send.h"
#include "server/sipcall/endpoint/endpoint.h"

namespace sip {
namespace {

constexpr char kMaker[] = "Zolt";

std::string DialogIdElement(const char* name, const osip_dialog_t* dialog) {
  const osip_dialog_t ids = dialog ? *dialog : osip_dialog_t{};
  return Format(
      "    <%s>\r\n"
      "      <callid>%s</callid>\r\n"
      "      <localtag>%s</localtag>\r\n"
      "      <remotetag>%s</remotetag>\r\n"
      "    </%s>\r\n",
      name, XmlEscape(Text(ids.call_id)).c_str(), XmlEscape(Text(ids.local_tag)).c_str(),
      XmlEscape(Text(ids.remote_tag)).c_str(), name);
}

std::string SoftKeyRequest(std::string_view soft_key, const osip_dialog_t* dialog,
                           const osip_dialog_t* join_dialog) {
  return Format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<x-cisco-remotecc-request>\r\n"
      "  <softkeyeventmsg>\r\n"
      "    <softkeyevent>%s</softkeyevent>\r\n"
      "%s"
      "    <linenumber>0</linenumber>\r\n"
      "    <participantnum>0</participantnum>\r\n"
      "%s"
      "    <state>false</state>\r\n"
      "%s"
      "    <eventdata>\r\n"
      "      <invocationtype>explicit</invocationtype>\r\n"
      "    </eventdata>\r\n"
      "    <userdata></userdata>\r\n"
      "    <softkeyid>0</softkeyid>\r\n"
      "    <applicationid>0</applicationid>\r\n"
      "  </softkeyeventmsg>\r\n"
      "</x-cisco-remotecc-request>\r\n",
      XmlEscape(soft_key).c_str(), DialogIdElement("dialogid", dialog).c_str(),
      DialogIdElement("consultdialogid", nullptr).c_str(),
      DialogIdElement("joindialogid", join_dialog).c_str());
}

Message RequestToSelf(SipEndpoint& endpoint, std::string_view method) {
  return SipBuildRequestToSelf(endpoint, method, Contact::kWith);
}

}  // namespace

void SendRegister(SipEndpoint& endpoint, std::chrono::seconds expiry) {
  endpoint.awaits_credentials = false;
  if (endpoint.register_call_id.empty()) {
    endpoint.register_call_id = SipNewCallId();
    endpoint.register_cseq = SipNewCSeq();
  }
  Message request = RequestToSelf(endpoint, "REGISTER");
  if (!Config().lync_mode || expiry == 0s) AddHeader(*request, "Expires", std::to_string(expiry.count()));
  if (Config().lync_mode) {
    AddHeader(*request, "Ms-Device-Info",
              Format("MAC=%s, vendor=%s, version=%s", Config().device_mac.c_str(), kMaker, GetProductName()));
    AddHeader(*request, "Ms-Subnet", GetLocalSubnet());
    AddHeader(*request, "ms-keep-alive", "UAC;hop-hop=yes");
  }
  SipCreateTransaction(endpoint, std::move(request));
}

void SendSubscribe(SipEndpoint& endpoint, const Subscribe& subscribe) {
  Message request = subscribe.to || subscribe.dialog ? SipBuildRequest(endpoint, "SUBSCRIBE", subscribe.to,
                                                                       subscribe.dialog, Contact::kWith)
                                                     : RequestToSelf(endpoint, "SUBSCRIBE");
  if (subscribe.expiry) AddHeader(*request, "Expires", std::to_string(subscribe.expiry->count()));
  AddHeader(*request, "Event", subscribe.event);
  for (const SipHeader& header : subscribe.headers) AddHeader(*request, header.name, header.value);
  SetBody(*request, subscribe.body.content_type, subscribe.body.content);
  if (Config().lync_mode) AddHeader(*request, "Proxy-Require", "ms-benotify");
  SipCreateTransaction(endpoint, std::move(request));
}

void SendNotify(SipEndpoint& endpoint, osip_dialog_t& dialog, std::string_view event, std::string_view state,
                const SipBody& body) {
  Message request = SipBuildRequest(endpoint, "NOTIFY", nullptr, &dialog, Contact::kWith);
  AddHeader(*request, "Event", event);
  AddHeader(*request, "Subscription-State", state);
  SipAddIdentity(endpoint, *request);
  SetBody(*request, body.content_type, body.content);
  SipCreateTransaction(endpoint, std::move(request));
}

void SendService(SipEndpoint& endpoint, const osip_to_t& to, const SipBody& body, std::string_view accept) {
  Message request = SipBuildRequest(endpoint, "SERVICE", &to, nullptr, Contact::kWith);
  SetBody(*request, body.content_type, body.content);
  if (!accept.empty()) AddHeader(*request, "Accept", accept);
  SipCreateTransaction(endpoint, std::move(request));
}

void SendRemoteCCRefer(SipEndpoint& endpoint, std::string_view soft_key, const osip_dialog_t* dialog,
                       const osip_dialog_t* join_dialog) {
  Message request = RequestToSelf(endpoint, "REFER");
  const std::string content_id =
      Format("%08lx@%s", random(), q_sockaddr_to_str_no_port(SipEndpointGetLocalAddress(endpoint)).c_str());
  AddHeader(*request, "Referred-By", '<' + UriOf(request->from) + '>');
  AddHeader(*request, "Refer-To", "cid:" + content_id);
  AddHeader(*request, "Content-Id", '<' + content_id + '>');
  AddHeader(*request, "Accept", "application/x-cisco-remotecc-response+xml");
  AddHeader(*request, "Require", "norefersub");
  SetBody(*request, kRemoteCCRequestType, SoftKeyRequest(soft_key, dialog, join_dialog));
  SipCreateTransaction(endpoint, std::move(request));
}

void SendOptions(SipTransport& transport, const KeepAliveDestination& destination) {
  if (transport.keep_alive.cseq == 0) transport.keep_alive.cseq = SipNewCSeq();
  const std::string own_host = q_sockaddr_to_str_no_port(transport.local);

  const Message request = SipNewMessage();
  SetText(request->sip_method, "OPTIONS");
  request->req_uri = NewUri(SipScheme(), {}, destination.host).release();
  request->to = NewAddress(Clone(request->req_uri)).release();
  if (destination.port != kSipPort) SetText(request->req_uri->port, std::to_string(destination.port));
  request->from = NewAddress(NewUri(SipScheme(), GetProductName(), own_host)).release();
  osip_list_add(&request->contacts, Clone(request->from).release(), -1);
  AddParameter(request->from->gen_params, "tag", SipNewTag());
  osip_message_set_call_id(request.get(), SipNewCallId().c_str());
  SipSetCSeq(*request, std::to_string(transport.keep_alive.cseq), "OPTIONS");
  SipSetRouteAndVia(*request, nullptr);
  SipSendStateless(*request, 0, transport.id, {{{destination.host, destination.port}}, transport.kind});
}

}  // namespace sip
