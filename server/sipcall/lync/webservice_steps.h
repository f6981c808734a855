// The steps that the web-service operations share: the two request forms, the web ticket and the header
// that carries it, and the namespaces that the services expect.
#pragma once

#include "server/sip/basics.h"
#include "server/sipcall/lync/webservice.h"

namespace sip::ws {

inline constexpr char kSource[] = "webservice";

inline constexpr char kSoap11[] = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr char kSoap12[] = "http://www.w3.org/2003/05/soap-envelope";
inline constexpr char kAddressing[] = "http://www.w3.org/2005/08/addressing";
inline constexpr char kSecext[] =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
inline constexpr char kUtility[] =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
inline constexpr char kTrust13[] = "http://docs.oasis-open.org/ws-sx/ws-trust/200512";
inline constexpr char kTrust13Issue[] = "http://docs.oasis-open.org/ws-sx/ws-trust/200512/Issue";
inline constexpr char kTrust13IssueAction[] = "http://docs.oasis-open.org/ws-sx/ws-trust/200512/RST/Issue";
inline constexpr char kTrust13SymmetricKey[] =
    "http://docs.oasis-open.org/ws-sx/ws-trust/200512/SymmetricKey";
inline constexpr char kTrust13Nonce[] = "http://docs.oasis-open.org/ws-sx/ws-trust/200512/Nonce";
inline constexpr char kTrust2005[] = "http://schemas.xmlsoap.org/ws/2005/02/trust";
inline constexpr char kTrust2005Issue[] = "http://schemas.xmlsoap.org/ws/2005/02/trust/Issue";
inline constexpr char kTrust2005IssueAction[] = "http://schemas.xmlsoap.org/ws/2005/02/trust/RST/Issue";
inline constexpr char kPolicy[] = "http://schemas.xmlsoap.org/ws/2004/09/policy";
inline constexpr char kAuthorization[] = "http://schemas.xmlsoap.org/ws/2006/12/authorization";
inline constexpr char kUriClaim[] = "http://schemas.xmlsoap.org/ws/2005/05/identity/claims/uri";
inline constexpr char kClaimsDialect[] = "urn:component:Microsoft.Rtc.WebAuthentication.2010:authclaims";
inline constexpr char kSaml11TokenType[] =
    "http://docs.oasis-open.org/wss/oasis-wss-saml-token-profile-1.1#SAMLV1.1";
inline constexpr char kSamlAssertionIdType[] =
    "http://docs.oasis-open.org/wss/2004/XX/oasis-2004XX-wss-saml-token-profile-1.0#SAMLAssertionID";
inline constexpr char kX509v3[] =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-x509-token-profile-1.0#X509v3";
inline constexpr char kBase64Binary[] =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary";
inline constexpr char kDsig[] = "http://www.w3.org/2000/09/xmldsig#";
inline constexpr char kExcC14n[] = "http://www.w3.org/2001/10/xml-exc-c14n#";
inline constexpr char kRsaSha1[] = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
inline constexpr char kHmacSha1[] = "http://www.w3.org/2000/09/xmldsig#hmac-sha1";
inline constexpr char kSha1[] = "http://www.w3.org/2000/09/xmldsig#sha1";
inline constexpr char kAuthWebServices[] = "http://schemas.microsoft.com/OCS/AuthWebServices/";
inline constexpr char kAuthWebServicesSchema[] = "http://schemas.microsoft.com/OCS/AuthWebServices.xsd";
inline constexpr char kEnrollment[] = "http://schemas.microsoft.com/windows/pki/2009/01/enrollment";
inline constexpr char kSchemaInstance[] = "http://www.w3.org/2001/XMLSchema-instance";

inline constexpr std::chrono::seconds kMessageLifetime{300};

// An answer: HTTP status and text as qhttp gives them, and the body.
using AnswerHandler = void (*)(WebServiceClient& client, int status, std::string_view text,
                               std::string_view body);

void Trace(int status, std::string_view text, TracePoint where);

void webservice_get_metadata(WebServiceClient& client, const std::string& base, AnswerHandler handler);

struct SoapRequest {
  bool soap12 = false;
  std::string target;
  std::string namespaces;  // extra declarations, each with its leading blank
  std::string action;
  std::optional<std::string> security;
  std::string body;
};
void webservice_soap_request(WebServiceClient& client, const SoapRequest& request, AnswerHandler handler);

// Gets a valid ticket from the web-ticket service at `uri`, then runs the client's continuation.
void webservice_ticket_request(WebServiceClient& client, std::string uri);

// The wsse:Security content that presents the ticket, signed with its proof key or not.
std::string webservice_security_header(const WebServiceCredentials& credentials, bool sign);

// The sign-in chain ends here for good or ill. The callback is the last thing that touches the client.
void Finish(WebServiceClient& client, int status, std::string_view text, std::string result = {});

}  // namespace sip::ws
