// The certificate that a TLS-DSK challenge needs, when the user has none or it has run out: a key (from the
// key thread unless the endpoint has one), a certificate request, and the certificate from the service that
// the challenge named. The challenged request waits in the endpoint and is then sent again or fails.
#include "lib/qsf/log.h"
#include "server/sip/auth/auth.h"
#include "server/sip/transaction/transaction.h"
#include "server/sipcall/call/events.h"
#include "server/sipcall/endpoint/endpoint.h"
#include "server/sipcall/lync/cert.h"
#include "server/sipcall/lync/lync.h"
#include "server/sipcall/lync/webservice.h"

namespace sip {
namespace {

constexpr char kSource[] = "auth";
constexpr int kCertificateIssued = 200;

// The key thread and the web service call back by the endpoint's id; the endpoint may be gone, or made anew.
struct PendingRef {
  UserId user;
  uint32_t serial;

  SipEndpoint* Find() const {
    SipEndpoint* endpoint = SipEndpointFind(user);
    return endpoint && endpoint->serial == serial && !endpoint->auth.pending.empty() ? endpoint : nullptr;
  }
};

PendingRef RefOf(const SipEndpoint& endpoint) { return {endpoint.user_id, endpoint.serial}; }

std::string WithoutScheme(const std::string& aor) {
  const size_t colon = aor.find(':');
  return colon == std::string::npos ? aor : aor.substr(colon + 1);
}

AuthDirection DirectionOf(const AuthPendingRequest& pending) {
  return pending.response->status_code == SIP_PROXY_AUTHENTICATION_REQUIRED ? AuthDirection::kProxy
                                                                            : AuthDirection::kServer;
}

void AuthPendingContinue(SipEndpoint& endpoint, std::unique_ptr<AuthPendingRequest> pending) {
  LogTrace({kSource, "AuthPendingContinue"}, "user=%s", SipEndpointGetUserName(endpoint).c_str());
  SipResendRequest(endpoint, endpoint.active_call, std::move(pending->request), pending->targets);
}

void AuthPendingFail(SipEndpoint& endpoint, std::unique_ptr<AuthPendingRequest> pending) {
  LogTrace({kSource, "AuthPendingFail"}, "user=%s", SipEndpointGetUserName(endpoint).c_str());
  endpoint.auth.server.scheme = AuthScheme::kNone;
  const osip_message_t& response = *pending->response;
  if (MethodOf(*pending->request) != "INVITE")
    return SipNonInviteRequestFailed(endpoint, *pending->request, &response, response.status_code);
  if (!endpoint.active_call) return SipLogMessage(&response, kLogNotice, "ICT response no matching call");
  SipEndpointRecvInviteFailed(endpoint, *endpoint.active_call, response.status_code,
                              Text(response.reason_phrase));
}

// The certificate step has failed for every request that waits for it. Each failure is reported by the
// endpoint's id, since a report may end the endpoint.
void AuthPendingFailAll(SipEndpoint& endpoint) {
  const PendingRef ref = RefOf(endpoint);
  auto waiting = std::exchange(endpoint.auth.pending, {});
  for (auto& pending : waiting) {
    SipEndpoint* still = SipEndpointFind(ref.user);
    if (!still || still->serial != ref.serial) return;
    AuthPendingFail(*still, std::move(pending));
  }
}

}  // namespace

void AuthRequestCertificate(SipEndpoint& endpoint, std::unique_ptr<AuthPendingRequest> pending) {
  const bool under_way = !endpoint.auth.pending.empty();
  endpoint.auth.pending.push_back(std::move(pending));
  if (under_way) return;  // the certificate that is on its way serves this request too
  if (!endpoint.private_key.empty()) return AuthGenerateKeyCallback(endpoint, endpoint.private_key);
  cert_generate_key([ref = RefOf(endpoint)](std::string key) {
    if (SipEndpoint* endpoint = ref.Find()) AuthGenerateKeyCallback(*endpoint, std::move(key));
    SipTransactionRun();
  });
}

void AuthGenerateKeyCallback(SipEndpoint& endpoint, std::string key) {
  LogTrace({kSource, "AuthGenerateKeyCallback"}, "user=%s", SipEndpointGetUserName(endpoint).c_str());
  if (endpoint.auth.pending.empty()) return;
  if (key.empty()) return AuthPendingFailAll(endpoint);
  endpoint.private_key = std::move(key);
  const std::string address = WithoutScheme(SipEndpointGetAor(endpoint));
  std::string request = cert_generate_csr(address, endpoint.private_key);
  endpoint.ws_service = webservice_new(*endpoint.ws_credentials, endpoint.sts_uri);
  endpoint.ws_client = webservice_client_new(*endpoint.ws_service);
  if (request.empty() || !endpoint.ws_client) return AuthPendingFailAll(endpoint);
  webservice_get_and_publish_cert(
      *endpoint.ws_client,
      [ref = RefOf(endpoint)](int status, std::string_view error, std::string certificate) {
        if (SipEndpoint* endpoint = ref.Find())
          AuthGetAndPublishCertCallback(*endpoint, status, error, std::move(certificate));
        SipTransactionRun();
      },
      address, std::move(request), SipEndpointGetInstanceId(endpoint));
}

void AuthGetAndPublishCertCallback(SipEndpoint& endpoint, int status, std::string_view error,
                                   std::string certificate) {
  LogTrace({kSource, "AuthGetAndPublishCertCallback"}, "status=%d error=%s", status,
           std::string{error}.c_str());
  endpoint.ws_client.reset();
  endpoint.ws_service.reset();
  if (endpoint.auth.pending.empty()) return;
  // The certificate takes the place of the password that the handset's sign-in gave.
  if (endpoint.held_create_req) SipEndpointSaveAuthHash(endpoint, "");
  if (status != kCertificateIssued) return AuthPendingFailAll(endpoint);
  endpoint.certificate = std::move(certificate);
  SipEndpointCertInit(endpoint);
  SipEndpointStoreCert(endpoint);
  webservice_credentials_set_cert(*endpoint.ws_credentials, endpoint.certificate, endpoint.private_key);

  // One handshake for each side that challenged; the requests of a side meet it in turn.
  const PendingRef ref = RefOf(endpoint);
  std::optional<bool> started[2];
  for (auto& pending : std::exchange(endpoint.auth.pending, {})) {
    SipEndpoint* still = SipEndpointFind(ref.user);  // a failure may have ended it
    if (!still || still->serial != ref.serial) return;
    const AuthDirection direction = DirectionOf(*pending);
    std::optional<bool>& ready = started[direction == AuthDirection::kProxy];
    if (!ready) ready = StartTLSDSKAuth(*still, still->auth.side(direction).tls_dsk);
    *ready ? AuthPendingContinue(*still, std::move(pending)) : AuthPendingFail(*still, std::move(pending));
  }
}

}  // namespace sip
