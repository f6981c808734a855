// PIN sign-in: a user who has only an extension and a PIN learns its SIP address from the certificate
// service, writes it to the database, gets a key pair and a client certificate, and then registers.
#include "lib/qsf/log.h"
#include "server/db/db.h"
#include "server/sip/auth/auth.h"
#include "server/sip/config.h"
#include "server/sip/transaction/requests.h"
#include "server/sip/transaction/transaction.h"
#include "server/sipcall/endpoint/endpoint.h"
#include "server/sipcall/endpoint/registration.h"
#include "server/sipcall/lync/cert.h"
#include "server/sipcall/lync/lync.h"
#include "server/sipcall/lync/webservice.h"

namespace sip {
namespace {

constexpr char kSipScheme[] = "sip:";
constexpr int kNoWebClient = 500;
constexpr int kNoUser = 500;

// The web service calls back only while the endpoint holds its client; the key thread may come back to a
// user whose endpoint has been made anew since.
struct EndpointRef {
  UserId user;
  uint32_t serial;

  SipEndpoint* Find() const {
    SipEndpoint* endpoint = SipEndpointFind(user);
    return endpoint && endpoint->serial == serial ? endpoint : nullptr;
  }
};

EndpointRef RefOf(const SipEndpoint& endpoint) { return {endpoint.user_id, endpoint.serial}; }

// "sip:user@domain" without its scheme.
std::string WithoutScheme(std::string_view aor) {
  const size_t colon = aor.find(':');
  return std::string{colon == std::string_view::npos ? aor : aor.substr(colon + 1)};
}

void SipEndpointGetAndPublishCertCallback(SipEndpoint& endpoint, int status, std::string_view error,
                                          std::string certificate) {
  LogTrace(kEndpointSource, "status=%d error=%s", status, std::string{error}.c_str());
  endpoint.ws_client.reset();
  endpoint.ws_service.reset();
  if (status != kQhttpOk) {
    SipEndpointRegisterAuthFailed(endpoint, status, error);
    return SipTransactionRun();  // the next in line may have started
  }
  endpoint.certificate = std::move(certificate);
  SipEndpointCertInit(endpoint);
  SipEndpointStoreCert(endpoint);
  webservice_credentials_set_cert(*endpoint.ws_credentials, endpoint.certificate, endpoint.private_key);
  SendRegister(endpoint, SipEndpointRegisterExpires(endpoint, false));
  SipTransactionRun();
}

void SipEndpointGenerateKeyCallback(SipEndpoint& endpoint, std::string key) {
  LogTrace(kEndpointSource, "%s", "");
  endpoint.key_requested = false;
  if (!endpoint.ws_client) return;  // the sign-in ended while the key was made
  endpoint.private_key = std::move(key);
  const std::string address = WithoutScheme(endpoint.aor);
  std::string request = cert_generate_csr(address, endpoint.private_key);
  const EndpointRef ref = RefOf(endpoint);
  webservice_get_and_publish_cert(
      *endpoint.ws_client,
      [ref](int status, std::string_view error, std::string certificate) {
        if (SipEndpoint* found = ref.Find())
          SipEndpointGetAndPublishCertCallback(*found, status, error, std::move(certificate));
      },
      address, std::move(request), SipEndpointGetInstanceId(endpoint));
}

void SipEndpointResolveUserCallback(SipEndpoint& endpoint, int status, std::string_view error,
                                    const std::string& aor) {
  LogTrace(kEndpointSource, "status=%d error=%s aor=%s", status, std::string{error}.c_str(), aor.c_str());
  if (status != kQhttpOk) {
    endpoint.ws_client.reset();
    SipEndpointRegisterAuthFailed(endpoint, status, error);
    return SipTransactionRun();
  }
  const std::string address =
      std::string_view{aor}.starts_with(kSipScheme) ? aor.substr(4) : WithoutScheme(aor);
  const size_t at = address.find('@');
  if (at == 0 || address.empty()) {
    // Nobody to write: the database's answer would ask for no key, and the sign-in would hold its slot.
    endpoint.ws_client.reset();
    SipEndpointRegisterAuthFailed(endpoint, kNoUser, "No user in the resolved address");
    return SipTransactionRun();
  }
  webservice_credentials_set_aor(*endpoint.ws_credentials, aor);
  endpoint.aor = aor;
  const bool has_domain = at != std::string::npos;
  auto write = NewUserDataWrite(
      endpoint, kUserSipUserName | kUserStandbyText | (has_domain ? kUserSipDomain : 0), endpoint.user_id);
  write->sip_user_name = address.substr(0, at);
  write->standby_text = address.substr(0, at);
  if (has_domain) write->sip_domain = address.substr(at + 1);
  SendSignal(std::move(write), DIST_PROCESS_ID);
}

// A handset's sign-in leaves the PIN in memory only.
void SipEndpointResolveUser(SipEndpoint& endpoint, std::string url) {
  LogTrace({kEndpointSource, "SipEndpointResolveUser"}, "url=%s", url.c_str());
  if (!endpoint.ws_credentials) endpoint.ws_credentials = webservice_credentials_new();
  webservice_credentials_set_password(*endpoint.ws_credentials, AuthUserName(endpoint),
                                      SipEndpointGetAuthPassword(endpoint));
  if (endpoint.held_create_req && endpoint.held_create_req->reason == kEndpointSignIn)
    SipEndpointSaveAuthHash(endpoint, "");
  endpoint.ws_client.reset();
  endpoint.aor.clear();
  endpoint.private_key.clear();  // a new sign-in gets a new key
  endpoint.ws_service = webservice_new(*endpoint.ws_credentials, std::move(url));
  endpoint.ws_client = webservice_client_new(*endpoint.ws_service);
  if (!endpoint.ws_client) return SipEndpointRegisterAuthFailed(endpoint, kNoWebClient, "No HTTP client");
  const EndpointRef ref = RefOf(endpoint);
  webservice_resolve_user(*endpoint.ws_client, [ref](int status, std::string_view error, std::string aor) {
    if (SipEndpoint* found = ref.Find()) SipEndpointResolveUserCallback(*found, status, error, aor);
  });
}

}  // namespace

bool SipEndpointStartPinSignIn(SipEndpoint& endpoint) {
  const std::string user_name = db_get_SipUserNameUtf8(endpoint.user_id).str();  // its own, not its number
  const bool pin = webservice_is_pin_credential(AuthUserName(endpoint), SipEndpointGetAuthPassword(endpoint));
  LogTrace(kEndpointSource, "UserName=%s (%s)", user_name.c_str(), pin ? "pin" : "");
  if (!Config().lync_mode || Config().lync_trusted || !user_name.empty() || !pin) return false;
  std::string url = dhcp_cert_prov_url();
  LogTrace(kEndpointSource, "dhcp_cert_prov_url()=%s", url.c_str());
  if (url.empty()) return false;
  SipEndpointResolveUser(endpoint, std::move(url));
  return true;
}

// Also the answer to every other write that names the user as its context; only a running sign-in asks
// for a key.
void SipEndpointRecvUserUpdate(SipEndpoint& endpoint) {
  SipEndpointSendStatusText(endpoint);
  if (!endpoint.ws_client || endpoint.aor.empty() || endpoint.key_requested) return;
  endpoint.key_requested = true;
  const EndpointRef ref = RefOf(endpoint);
  cert_generate_key([ref](std::string key) {
    if (SipEndpoint* found = ref.Find()) SipEndpointGenerateKeyCallback(*found, std::move(key));
  });
}

}  // namespace sip
