// The SOAP client of a Lync pool's web services. A web ticket (a SAML assertion with a symmetric proof key)
// is fetched from the pool's web-ticket service by WS-Trust, signed with the endpoint's certificate, with
// the user name and password or PIN, or through an online login; the certificate-provisioning and location
// services are then called with it. Each operation is a chain of HTTP callbacks that ends in exactly one
// result callback.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/qhttp/qhttp.h"
#include "server/sipcall/lync/webservice_handles.h"

namespace sip {

inline constexpr size_t kProofKeyLength = 32;
using ProofKeyBytes = std::array<uint8_t, kProofKeyLength>;

// Status 200 with the result, or an HTTP status (or one of qhttp's) with a text. The callback may free the
// client and its service.
using WebServiceResultCallback = std::function<void(int status, std::string_view text, std::string result)>;

struct WebServiceTicket {
  std::string assertion;  // the Assertion element as XML text
  std::string assertion_id;
  std::string ticket_uri;  // the web-ticket service it came from
  ProofKeyBytes client_entropy{};
  ProofKeyBytes server_entropy{};
  ProofKeyBytes proof_key{};
  std::chrono::seconds expires{};  // since 1970
};

// One for each endpoint, shared by its services. The texts are copies of the endpoint's.
struct WebServiceCredentials {
  std::optional<WebServiceTicket> ticket;
  std::string user;
  std::string password;
  std::string certificate;  // PEM
  std::string key;          // PEM
  std::string aor;          // a "sip:" URI
};

struct WebService {
  WebServiceCredentials* credentials;
  std::string uri;               // the base address
  std::string endpoint_address;  // its SOAP address, from its metadata; empty until learned
};

struct WebServiceClient;
// The step that runs once the ticket is ready, or with the failure that stopped it.
using WebServiceContinuation = void (*)(WebServiceClient& client, int status, std::string_view text);

// Serves one operation at a time.
struct WebServiceClient {
  WebService* service;
  std::array<std::string, 3> arguments;
  QhttpClient http;
  std::string ticket_uri;    // of the web-ticket service being asked; the ticket's own once it has come
  std::string fallback_uri;  // the password method's web-ticket address, kept in reserve
  std::string fedbearer_uri;
  std::string passport_token;
  ProofKeyBytes client_entropy{};  // of its own token request: another client may be fetching one too
  WebServiceResultCallback result_callback;
  WebServiceContinuation continuation = nullptr;
};

WebServiceCredentialsHandle webservice_credentials_new();
void webservice_credentials_set_password(WebServiceCredentials& credentials, std::string_view user,
                                         std::string_view password);
void webservice_credentials_set_cert(WebServiceCredentials& credentials, std::string_view certificate,
                                     std::string_view key);
void webservice_credentials_set_aor(WebServiceCredentials& credentials, std::string_view aor);

// The credentials must outlive the service.
WebServiceHandle webservice_new(WebServiceCredentials& credentials, std::string uri);
// The service must outlive the client. Null when no HTTP client can be made.
WebServiceClientHandle webservice_client_new(WebService& service);

// Entity: the address of record without "sip:"; request: the PEM of cert_generate_csr; device: the instance
// UUID. Result: the issued certificate in PEM.
void webservice_get_and_publish_cert(WebServiceClient& client, WebServiceResultCallback callback,
                                     std::string entity, std::string request, std::string device);
// Result: the user's SIP address.
void webservice_resolve_user(WebServiceClient& client, WebServiceResultCallback callback);
// Result: the first location document (PIDF) of the answer.
void webservice_get_locations(WebServiceClient& client, WebServiceResultCallback callback, std::string entity,
                              std::string ip, std::string subnet);

// A user name of digits and blanks after an optional "+", and a password of digits (or none).
bool webservice_is_pin_credential(std::string_view user, std::string_view password);

// P_SHA-1 of TLS and WS-Trust, with the client's entropy as secret and the server's as seed.
ProofKeyBytes webservice_proof_key(const ProofKeyBytes& client_entropy, const ProofKeyBytes& server_entropy);

}  // namespace sip
