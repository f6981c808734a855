// The web-service objects, the request forms and the three operations with their answers.
#include "server/sipcall/lync/webservice.h"

#include <utility>

#include "lib/qsf/log.h"
#include "lib/qsf/text.h"
#include "lib/qsf/timer.h"
#include "server/sipcall/lync/webservice_steps.h"
#include "server/sipcall/lync/webservice_xml.h"

namespace sip {

// Runs each web-service operation as a chain of callbacks on one WebServiceClient. Start stores
// the result callback and the continuation, then runs that step at once or fetches the service's
// metadata first. The metadata handler learns the SOAP address and has a ticket requested; the
// continuation then builds the SOAP request, and its response handler ends in Finish. The client
// carries the state between steps, while the ticket lies in the credentials that several services
// share. A second operation must wait for the first to finish, as both would use the same
// callback, continuation and arguments.
void WebServiceDeleter::operator()(WebServiceCredentials* credentials) const { delete credentials; }
void WebServiceDeleter::operator()(WebService* service) const { delete service; }
void WebServiceDeleter::operator()(WebServiceClient* client) const { delete client; }

namespace ws {

// Also given for failures found on this side, such as an answer that does not parse or lacks an
// element, so the result callback sees one kind of status for both.
constexpr int kServerError = 500;
constexpr int kNotFound = 404;
// Must equal the port's name in the service metadata; FindPort also derives the policy's Id from
// it.
constexpr char kCertProvisioningPort[] = "CertProvisioningServiceWebTicketProof_SHA1";
constexpr char kLisPort[] = "WS2007FedHttpBinding_WebTicketBearerTokenAuth_ILIService";
constexpr char kLisNamespace[] = "urn:schema:Microsoft.Rtc.WebComponent.Lis.2010";

void Trace(int status, std::string_view text, TracePoint where) {
  // A string_view need not end in a null, which %s requires, hence the copy.
  const std::string error{text};
  LogTrace(where, "status=%d error=%s", status, error.c_str());
}

// Ends an operation. The callback is moved out of the client before it is called, because it may
// free the client or start another operation on it, which stores a new callback. Nothing may touch
// the client after this returns, so the handlers leave right after calling it. The text is only a
// view and may point to a temporary of the caller; a callback that wants to keep it must copy it.
void Finish(WebServiceClient& client, int status, std::string_view text, std::string result) {
  const WebServiceResultCallback callback = std::move(client.result_callback);
  client.result_callback = nullptr;
  if (callback) callback(status, text, std::move(result));
}

namespace {

void Send(WebServiceClient& client, const std::string& url, std::optional<std::string> body,
          std::span<const std::string> headers, AnswerHandler handler) {
  // The client is captured by reference and must therefore still exist when the answer comes. The
  // HTTP client passes the body before the status text, while handlers take the text first, so the
  // two change places here.
  const auto answer = [&client, handler](qhttp_client&, int status, std::string_view body,
                                         std::string_view text) { handler(client, status, text, body); };
  // One that does not start is answered as a failure all the same.
  if (const int result = qhttp_request(*client.http, url, std::move(body), "text/xml", headers, answer))
    LogMessage(kLogError, "Web service request to %s not started: %d", url.c_str(), result);
}

}  // namespace

// Sends no request body. The base address is expected without a trailing slash, as one is added
// here.
void webservice_get_metadata(WebServiceClient& client, const std::string& base, AnswerHandler handler) {
  Send(client, Format("%s/mex?singleWsdl", base.c_str()), std::nullopt, {}, handler);
}

// The envelope is assembled as text. The target and the action are escaped where they enter the
// XML, but the namespaces, the security content and the body go in as they are, so whoever fills
// in the SoapRequest must escape the values within them.
void webservice_soap_request(WebServiceClient& client, const SoapRequest& request, AnswerHandler handler) {
  std::string text = Format(R"(<?xml version="1.0"?><soap:Envelope xmlns:soap="%s" xmlns:wsa="%s")",
                            request.soap12 ? kSoap12 : kSoap11, kAddressing);
  // These are attributes inside the still open Envelope tag, so the text must begin with a blank;
  // the tag is closed in either branch below.
  text += request.namespaces;
  if (request.security) {
    text += Format(R"( xmlns:wsse="%s" xmlns:wsu="%s"><soap:Header>)", kSecext, kUtility);
    // The Id lets a signature refer to this element. It repeats the namespace declarations, so
    // that it also stands complete when taken out of the envelope.
    text += Format(R"(<wsa:To xmlns:wsa="%s" xmlns:wsu="%s" wsu:Id="to">%s</wsa:To>)", kAddressing, kUtility,
                   XmlText(request.target).c_str());
    text += Format("<wsa:Action>%s</wsa:Action>", XmlText(request.action).c_str());
    text += "<wsse:Security>" + *request.security + "</wsse:Security></soap:Header>";
  } else {
    text += ">";
  }
  text += "<soap:Body>" + request.body + "</soap:Body></soap:Envelope>";
  const std::string headers[] = {Format("SOAPAction: %s", request.action.c_str())};
  Send(client, request.target, std::move(text), headers, handler);
}

namespace {

// Both services' metadata name the SOAP address in one port and the web-ticket service in its policy.
struct PortAddresses {
  // Either field stays empty when its element is not found, which ServiceMetadata treats as an
  // error.
  std::string endpoint;
  std::string ticket_service;
};

// Makes two separate searches, one through the ports and one through the policies, and each stops
// at the first entry whose name matches, even if that entry holds no address.
PortAddresses FindPort(const XmlDoc& doc, const char* port_name, const char* tokens_path) {
  PortAddresses found;
  for (xmlNode* port = FindInDocument(doc, "service/port"); port; port = xml_next_named_sibling(port)) {
    if (NodeAttribute(port, "name") != port_name) continue;
    if (xmlNode* address = xml_find_path(port, "EndpointReference/Address"))
      found.endpoint = NodeText(address);
    break;
  }
  // For a port named "P" the policy's Id is "P_policy".
  const std::string policy_id = std::string{port_name} + "_policy";
  for (xmlNode* policy = FindInDocument(doc, "Policy"); policy; policy = xml_next_named_sibling(policy)) {
    if (NodeAttribute(policy, "Id") != policy_id) continue;
    if (xmlNode* address = xml_find_path(policy, tokens_path)) found.ticket_service = NodeText(address);
    break;
  }
  return found;
}

// The part both services share. Failures go to the continuation rather than straight to Finish;
// every continuation begins by passing a status other than kQhttpOk on to Finish, so the operation
// still ends in its result callback.
void ServiceMetadata(WebServiceClient& client, int status, std::string_view text, std::string_view body,
                     const char* port_name, const char* tokens_path, const char* parse_error) {
  if (status != kQhttpOk) return client.continuation(client, status, text);
  const XmlDoc doc = ParseXml(body);
  if (!doc) return client.continuation(client, kServerError, parse_error);
  PortAddresses found = FindPort(doc, port_name, tokens_path);
  if (found.endpoint.empty() || found.ticket_service.empty())
    return client.continuation(client, kServerError, "Invalid XML");
  // Stored only once both addresses are known, and before the ticket is requested, because the
  // continuation reads it as the target of its request. It stays in the service, so later
  // operations with a valid ticket skip the metadata.
  client.service->endpoint_address = std::move(found.endpoint);
  webservice_ticket_request(client, std::move(found.ticket_service));
}

// Serves both the certificate request and the user lookup, which go to the same port. The location
// service differs in its port name and in the token element on the path to the issuer's address.
void webservice_certprovisioning_metadata(WebServiceClient& client, int status, std::string_view text,
                                          std::string_view body) {
  Trace(status, text, kSource);
  ServiceMetadata(client, status, text, body, kCertProvisioningPort,
                  "ExactlyOne/All/EndorsingSupportingTokens/Policy/IssuedToken/Issuer/Address",
                  "Failed to parse certificate service metadata");
}

void webservice_lis_metadata(WebServiceClient& client, int status, std::string_view text,
                             std::string_view body) {
  Trace(status, text, kSource);
  ServiceMetadata(client, status, text, body, kLisPort,
                  "ExactlyOne/All/SignedSupportingTokens/Policy/IssuedToken/Issuer/Address",
                  "Failed to parse LIS service metadata");
}

// The current time is cut to whole seconds and must lie below the expiry: a ticket that expires at
// 1000 still counts at 999.9 seconds and no longer at 1000.
bool HoldsValidTicket(const WebServiceCredentials& credentials) {
  const auto& ticket = credentials.ticket;
  return ticket && !ticket->assertion.empty() &&
         std::chrono::duration_cast<std::chrono::seconds>(GetTime()) < ticket->expires;
}

// An expired ticket, or the empty record of a failed token request, goes through the metadata again.
void Start(WebServiceClient& client, WebServiceResultCallback callback, WebServiceContinuation step,
           AnswerHandler metadata) {
  // Both must be stored before anything else runs, since the step may be called within this
  // function and may itself end the operation.
  client.result_callback = std::move(callback);
  client.continuation = step;
  WebService& service = *client.service;
  // The ticket alone is not enough: it is shared, so another service may have fetched it while
  // this one has yet to learn its own SOAP address.
  if (!service.endpoint_address.empty() && HoldsValidTicket(*service.credentials))
    return step(client, kQhttpOk, "");
  webservice_get_metadata(client, service.uri, metadata);
}

// Character references are cut out with the one character after each, as the service escapes its line
// breaks; one without its ";" ends the text.
std::string CertificateText(std::string_view token) {
  std::string kept;
  for (size_t i = 0; i < token.size(); ++i) {
    if (token[i] != '&') {
      kept += token[i];
      continue;
    }
    const size_t end = token.find(';', i);
    if (end == std::string_view::npos) break;
    // Leaves i on the character after the ";", and the loop's own increment steps over it. In
    // "AB&#13;", a line break and "CD", the "&" is at 2 and the ";" at 6, so i becomes 7, the line
    // break, and copying resumes at 8, giving "ABCD".
    i = end + 1;
  }
  return kept;
}

// The answers.

void webservice_get_and_publish_cert_response(WebServiceClient& client, int status, std::string_view text,
                                              std::string_view body) {
  Trace(status, text, kSource);
  if (status != kQhttpOk) return Finish(client, status, text);
  const XmlDoc doc = ParseXml(body);
  if (!doc) return Finish(client, kServerError, "Failed to parse GetAndPublishCertResponse");
  constexpr char kPath[] =
      "Body/GetAndPublishCertResponse/RequestSecurityTokenResponse/RequestedSecurityToken/"
      "BinarySecurityToken";
  xmlNode* token = FindInDocument(doc, kPath);
  // The formatted text is a temporary that lives until Finish has returned, long enough for the
  // callback.
  if (!token) return Finish(client, kServerError, Format("No %s element", kPath));
  // libxml2 has decoded the references already; what is left of them is cut the same way.
  std::string pem = "-----BEGIN CERTIFICATE-----\n" + CertificateText(NodeText(token));
  // The token is bare Base64, so the PEM marker lines are added around it here.
  pem += "\n-----END CERTIFICATE-----\n";
  Finish(client, kQhttpOk, "", std::move(pem));
}

void webservice_resolve_user_response(WebServiceClient& client, int status, std::string_view text,
                                      std::string_view body) {
  Trace(status, text, kSource);
  if (status != kQhttpOk) return Finish(client, status, text);
  const XmlDoc doc = ParseXml(body);
  if (!doc) return Finish(client, kServerError, "Failed to parse certificate service metadata");
  xmlNode* entity = FindInDocument(doc, "Body/ResolveUserResponse/Entity");
  if (!entity) return Finish(client, kServerError, "No Body/ResolveUserResponse/Entity element");
  // An Entity element without text still counts as success, with an empty result.
  Finish(client, kQhttpOk, "", NodeText(entity));
}

void webservice_get_locations_response(WebServiceClient& client, int status, std::string_view text,
                                       std::string_view body) {
  Trace(status, text, kSource);
  if (status != kQhttpOk) return Finish(client, status, text);
  const XmlDoc doc = ParseXml(body);
  if (!doc) return Finish(client, kServerError, "Failed to parse GetLocationsReponse");
  xmlNode* code = FindInDocument(doc, "Body/GetLocationsResponse/ReturnCode");
  if (!code) return Finish(client, kServerError, "No Body/GetLocationsResponse/ReturnCode element");
  const std::string return_code = NodeText(code);
  LogTrace(kSource, "return_code=%s", return_code.c_str());
  // The service reports its own outcome inside an answer that HTTP already calls successful. Only
  // 404 keeps a status of its own, so that a caller can tell a place without an entry from a
  // failure; the other codes become kServerError with differing texts.
  switch (LeadingNumber(return_code)) {
    case 200: break;
    case 400: return Finish(client, kServerError, "Bad LIS request");
    case 404: return Finish(client, kNotFound, "No LIS entry found");
    default: return Finish(client, kServerError, "Internal LIS server error");
  }
  xmlNode* presence = FindInDocument(doc, "Body/GetLocationsResponse/presenceList/presence");
  if (!presence)
    return Finish(client, kServerError, "No Body/GetLocationsResponse/presenceList/presence element");
  // The whole element is returned as XML text, not just its content, because the caller expects a
  // document.
  Finish(client, kQhttpOk, "", Serialise(presence));
}

// The request steps, once the ticket is there.

std::string CertServiceNamespaces() {
  // The trailing slash of the wst namespace is added by the format, not held in the constant. The
  // wsse prefix used in the certificate request is not among these; webservice_soap_request
  // declares it when security is set.
  return Format(R"( xmlns:tns="%s" xmlns:wstep="%s" xmlns:xsi="%s" xmlns:wst="%s/")", kAuthWebServices,
                kEnrollment, kSchemaInstance, kTrust13);
}

// Also runs when the metadata or the ticket failed, and then only passes the failure on.
void webservice_get_and_publich_cert_ticket_callback(WebServiceClient& client, int status,
                                                     std::string_view text) {
  Trace(status, text, kSource);
  if (status != kQhttpOk) return Finish(client, status, text);
  // Takes the arguments in the order webservice_get_and_publish_cert stored them and leaves empty
  // strings in the client. They must be read by position, as the location request fills the same
  // three places with other values.
  auto [entity, request, device] = std::exchange(client.arguments, {});
  SoapRequest soap;
  soap.target = client.service->endpoint_address;
  soap.namespaces = CertServiceNamespaces();
  soap.action = std::string{kAuthWebServices} + "GetAndPublishCert";
  soap.security = webservice_security_header(*client.service->credentials, true);
  // Opens two elements that are closed only by the last piece of the body. The braces around the
  // device are part of the attribute's value, so callers pass the UUID without them.
  soap.body = Format(R"(<tns:GetAndPublishCert DeviceId="{%s}" Entity="%s"><wst:RequestSecurityToken>)",
                     XmlAttr(device).c_str(), XmlAttr(entity).c_str());
  soap.body += Format("<wst:TokenType>%s</wst:TokenType><wst:RequestType>%s</wst:RequestType>", kX509v3,
                      kTrust13Issue);
  soap.body += Format(R"(<wsse:BinarySecurityToken ValueType="%s#PKCS10" EncodingType="%s#Base64Binary">)",
                      kAuthWebServicesSchema, kSecext);
  soap.body += XmlText(request) + "</wsse:BinarySecurityToken>";
  soap.body += R"(<wstep:RequestID xsi:nil="true"/></wst:RequestSecurityToken></tns:GetAndPublishCert>)";
  webservice_soap_request(client, soap, webservice_get_and_publish_cert_response);
}

// Sends no arguments: the identifier is explicitly nil, so the request itself names no user.
void webservice_resolve_user_ticket_callback(WebServiceClient& client, int status, std::string_view text) {
  Trace(status, text, kSource);
  if (status != kQhttpOk) return Finish(client, status, text);
  SoapRequest soap;
  soap.target = client.service->endpoint_address;
  soap.namespaces = Format(R"( xmlns:xsi="%s")", kSchemaInstance);
  soap.action = std::string{kAuthWebServices} + "ResolveUser";
  soap.security = webservice_security_header(*client.service->credentials, true);
  soap.body =
      Format(R"(<ResolveUser xmlns="%s"><UCIdentifier xsi:nil="true"/></ResolveUser>)", kAuthWebServices);
  webservice_soap_request(client, soap, webservice_resolve_user_response);
}

void webservice_get_locations_ticket_callback(WebServiceClient& client, int status, std::string_view text) {
  Trace(status, text, kSource);
  if (status != kQhttpOk) return Finish(client, status, text);
  // The order is that of webservice_get_locations: entity, IP address, subnet.
  auto [entity, ip, subnet] = std::exchange(client.arguments, {});
  SoapRequest soap;
  soap.target = client.service->endpoint_address;
  soap.namespaces = CertServiceNamespaces();
  soap.action = "LIService/GetLocations";
  soap.security = webservice_security_header(*client.service->credentials, false);
  soap.body =
      Format(R"(<GetLocationsRequest xmlns="%s"><Entity>%s</Entity><IP>%s</IP><SubnetID>%s</SubnetID>)",
             kLisNamespace, XmlText(entity).c_str(), XmlText(ip).c_str(), XmlText(subnet).c_str());
  soap.body += "</GetLocationsRequest>";
  webservice_soap_request(client, soap, webservice_get_locations_response);
}

}  // namespace
}  // namespace ws

WebServiceCredentialsHandle webservice_credentials_new() {
  return WebServiceCredentialsHandle{new WebServiceCredentials};
}

// Leaves a ticket already held in place, so Start goes on using that one until it expires. Clients
// take the user and password when they are created, so these must be set before that.
void webservice_credentials_set_password(WebServiceCredentials& credentials, std::string_view user,
                                         std::string_view password) {
  credentials.user = user;
  credentials.password = password;
}

void webservice_credentials_set_cert(WebServiceCredentials& credentials, std::string_view certificate,
                                     std::string_view key) {
  credentials.certificate = certificate;
  credentials.key = key;
}

void webservice_credentials_set_aor(WebServiceCredentials& credentials, std::string_view aor) {
  credentials.aor = aor;
}

// Keeps a pointer to the credentials, not a copy, so a ticket fetched through one service is there
// for the others. The SOAP address starts empty, which sends the first operation through the
// metadata.
WebServiceHandle webservice_new(WebServiceCredentials& credentials, std::string uri) {
  return WebServiceHandle{new WebService{&credentials, std::move(uri), {}}};
}

WebServiceClientHandle webservice_client_new(WebService& service) {
  // Made first, so that a failure returns null before anything else is allocated.
  QhttpClient http = qhttp_new();
  if (!http) return nullptr;
  // Credentials of a certificate alone have no user to offer.
  if (!service.credentials->user.empty())
    qhttp_set_credentials(*http, service.credentials->user, service.credentials->password);
  WebServiceClientHandle client{new WebServiceClient{}};
  client->service = &service;
  client->http = std::move(http);
  return client;
}

void webservice_get_and_publish_cert(WebServiceClient& client, WebServiceResultCallback callback,
                                     std::string entity, std::string request, std::string device) {
  // Must come before Start, which may run the step that consumes the arguments before it returns.
  client.arguments = {std::move(entity), std::move(request), std::move(device)};
  ws::Start(client, std::move(callback), ws::webservice_get_and_publich_cert_ticket_callback,
            ws::webservice_certprovisioning_metadata);
}

// Leaves the client's arguments alone, since its ticket step does not read them.
void webservice_resolve_user(WebServiceClient& client, WebServiceResultCallback callback) {
  ws::Start(client, std::move(callback), ws::webservice_resolve_user_ticket_callback,
            ws::webservice_certprovisioning_metadata);
}

void webservice_get_locations(WebServiceClient& client, WebServiceResultCallback callback, std::string entity,
                              std::string ip, std::string subnet) {
  client.arguments = {std::move(entity), std::move(ip), std::move(subnet)};
  ws::Start(client, std::move(callback), ws::webservice_get_locations_ticket_callback,
            ws::webservice_lis_metadata);
}

// Expects the bare user name, without a domain: "+49 30 123" with "1234" is accepted, "alice" is
// not. An empty password passes because all_of is true for an empty range.
bool webservice_is_pin_credential(std::string_view user, std::string_view password) {
  // Only one leading "+" is removed, so "++49" fails the digit test, and a lone "+" leaves an
  // empty name.
  if (user.starts_with('+')) user.remove_prefix(1);
  if (user.empty()) return false;  // no one to sign in
  // The plain comparison does not depend on the locale and also holds for bytes that are negative
  // as char, which isdigit does not accept.
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  return std::all_of(user.begin(), user.end(), [&](char c) { return is_digit(c) || c == ' '; }) &&
         std::all_of(password.begin(), password.end(), is_digit);
}

}  // namespace sip
