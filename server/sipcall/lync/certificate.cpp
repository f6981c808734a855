// The endpoint's client certificate for TLS-DSK: checked when it arrives, kept in the user's data cache,
// and renewed from the certificate service before it runs out.
#include <gnutls/x509.h>

#include "lib/qsf/log.h"
#include "lib/qsf/timer.h"
#include "server/db/db.h"
#include "server/sipcall/endpoint/endpoint.h"
#include "server/sipcall/lync/cert.h"
#include "server/sipcall/lync/lync.h"
#include "server/sipcall/lync/webservice.h"

namespace sip {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kCertName[] = "cert";
constexpr char kKeyName[] = "key";
constexpr seconds kShortestValidity{7200};
constexpr seconds kQuarterRule{10368000};  // below 120 days of lifetime, renew at three quarters of it
constexpr seconds kRenewBeforeExpiry{2592000};
constexpr seconds kShortestRenewal{60};
constexpr seconds kFirstRetry{300};
constexpr seconds kLongestRetry{86400};
constexpr milliseconds kLongestTimer = 31 * 24h;  // what one timer can wait

struct Validity {
  time_t activation;
  time_t expiration;
};

std::optional<Validity> ValidityOf(const std::string& pem) {
  gnutls_x509_crt_t certificate = nullptr;
  gnutls_x509_crt_init(&certificate);
  const std::unique_ptr<gnutls_x509_crt_int, decltype(&gnutls_x509_crt_deinit)> owner{certificate,
                                                                                      gnutls_x509_crt_deinit};
  const gnutls_datum_t datum{reinterpret_cast<unsigned char*>(const_cast<char*>(pem.data())),
                             static_cast<unsigned>(pem.size())};
  if (gnutls_x509_crt_import(certificate, &datum, GNUTLS_X509_FMT_PEM) != 0) return std::nullopt;
  return Validity{gnutls_x509_crt_get_activation_time(certificate),
                  gnutls_x509_crt_get_expiration_time(certificate)};
}

bool IsPrivateKey(const std::string& pem) {
  gnutls_x509_privkey_t key = nullptr;
  gnutls_x509_privkey_init(&key);
  const gnutls_datum_t datum{reinterpret_cast<unsigned char*>(const_cast<char*>(pem.data())),
                             static_cast<unsigned>(pem.size())};
  const bool ok = gnutls_x509_privkey_import(key, &datum, GNUTLS_X509_FMT_PEM) == 0;
  gnutls_x509_privkey_deinit(key);
  return ok;
}

// Computed in 64 bits: with a lifetime of years the delay is far beyond a 32-bit count of milliseconds.
seconds RenewDelay(const Validity& validity, time_t now) {
  const int64_t lifetime = validity.expiration - validity.activation;
  const int64_t delay = lifetime < kQuarterRule.count()
                            ? static_cast<int64_t>(static_cast<double>(validity.expiration) - lifetime / 4.0 -
                                                   static_cast<double>(now))
                            : validity.expiration - kRenewBeforeExpiry.count() - now;
  return std::max(seconds{delay}, kShortestRenewal);
}

void SipEndpointCertificateRenewTimeout(SipEndpoint& endpoint);

// In steps that one timer can wait.
void StartRenewTimer(SipEndpoint& endpoint, milliseconds delay) {
  if (!endpoint.renew_timer) {
    endpoint.renew_timer = NewTimeout([user = endpoint.user_id] {
      if (SipEndpoint* found = SipEndpointFind(user)) SipEndpointCertificateRenewTimeout(*found);
    });
  }
  endpoint.renew_due = GetClock() + delay;
  StartTimer(endpoint.renew_timer, std::min(delay, kLongestTimer));
}

void RetryLater(SipEndpoint& endpoint) {
  StartRenewTimer(endpoint, endpoint.renew_retry);
  if (endpoint.renew_retry < kLongestRetry) endpoint.renew_retry *= 2;
}

void SendCacheWrite(const SipEndpoint& endpoint, const char* name, const std::string& pem) {
  auto write = NewSignal<DataCacheWriteReq>(wire::AsBytes(pem));
  write->user_id = endpoint.user_id;
  write->name = name;
  write->time = static_cast<uint32_t>(std::chrono::duration_cast<seconds>(GetTime()).count());
  write->length = static_cast<uint32_t>(pem.size());
  SendSignal(std::move(write), DIST_PROCESS_ID);
}

void SendCacheDelete(const SipEndpoint& endpoint, const char* name) {
  auto request = NewSignal<DataCacheDeleteReq>();
  request->user_id = endpoint.user_id;
  request->name = name;
  SendSignal(std::move(request), DIST_PROCESS_ID);
}

void SipEndpointGetAndPublishCertRenewCallback(SipEndpoint& endpoint, int status, std::string_view error,
                                               std::string certificate) {
  LogTrace(kEndpointSource, "status=%d error=%s", status, std::string{error}.c_str());
  endpoint.ws_client.reset();
  endpoint.ws_service.reset();
  if (status != kQhttpOk) return RetryLater(endpoint);  // the old certificate serves on
  endpoint.certificate = std::move(certificate);
  SipEndpointCertInit(endpoint);
  webservice_credentials_set_cert(*endpoint.ws_credentials, endpoint.certificate, endpoint.private_key);
  SipEndpointStoreCert(endpoint);
}

void SipEndpointCertificateRenewTimeout(SipEndpoint& endpoint) {
  if (const milliseconds left = endpoint.renew_due - GetClock(); left > 0ms)
    return StartTimer(endpoint.renew_timer, std::min(left, kLongestTimer));
  LogTrace(kEndpointSource, "SipEndpoint->STSURI=%s", endpoint.sts_uri.c_str());
  if (endpoint.sts_uri.empty() || endpoint.ws_client) return StartRenewTimer(endpoint, endpoint.renew_retry);
  const std::string aor = SipEndpointGetAor(endpoint);
  const std::string address = aor.substr(aor.find(':') + 1);
  std::string request = cert_generate_csr(address, endpoint.private_key);
  if (!endpoint.ws_credentials) endpoint.ws_credentials = webservice_credentials_new();
  endpoint.ws_service = webservice_new(*endpoint.ws_credentials, endpoint.sts_uri);
  endpoint.ws_client = webservice_client_new(*endpoint.ws_service);
  if (!endpoint.ws_client) return RetryLater(endpoint);
  webservice_get_and_publish_cert(
      *endpoint.ws_client,
      [user = endpoint.user_id](int status, std::string_view error, std::string certificate) {
        if (SipEndpoint* found = SipEndpointFind(user))
          SipEndpointGetAndPublishCertRenewCallback(*found, status, error, std::move(certificate));
      },
      address, std::move(request), SipEndpointGetInstanceId(endpoint));
}

}  // namespace

void SipEndpointCertInit(SipEndpoint& endpoint) {
  LogTrace(kEndpointSource, "%s", "");
  const std::optional<Validity> validity = ValidityOf(endpoint.certificate);
  if (!validity) return endpoint.certificate.clear();
  const time_t now = std::chrono::duration_cast<seconds>(GetTime()).count();
  if (now < validity->activation || validity->expiration < now + kShortestValidity.count()) {
    SipEndpointDeleteCert(endpoint);
    return endpoint.certificate.clear();
  }
  endpoint.cert_expiry = seconds{validity->expiration};
  const seconds renew = RenewDelay(*validity, now);
  LogTrace(kEndpointSource, "RenewTime=%d", static_cast<int>(std::min<int64_t>(renew.count(), INT32_MAX)));
  if (!IsPrivateKey(endpoint.private_key)) {
    endpoint.certificate.clear();
    return endpoint.private_key.clear();
  }
  StartRenewTimer(endpoint, renew);
  endpoint.renew_retry = kFirstRetry;
}

void SipEndpointLoadCert(SipEndpoint& endpoint) {
  endpoint.certificate.clear();
  endpoint.private_key.clear();
  std::optional<std::string> certificate = db_data_cache_read(endpoint.user_id, kCertName);
  if (!certificate) return;
  std::optional<std::string> key = db_data_cache_read(endpoint.user_id, kKeyName);
  if (!key) return;  // a certificate is no use without its key
  endpoint.certificate = std::move(*certificate);
  endpoint.private_key = std::move(*key);
  SipEndpointCertInit(endpoint);
}

void SipEndpointStoreCert(SipEndpoint& endpoint) {
  if (endpoint.certificate.empty() || endpoint.private_key.empty()) return;
  SendCacheWrite(endpoint, kCertName, endpoint.certificate);
  SendCacheWrite(endpoint, kKeyName, endpoint.private_key);
}

void SipEndpointDeleteCert(SipEndpoint& endpoint) {
  SendCacheDelete(endpoint, kCertName);
  SendCacheDelete(endpoint, kKeyName);
}

}  // namespace sip
