#include "server/admin/options/x509.h"

#include <gnutls/pkcs12.h>
#include <gnutls/x509.h>

#include <ctime>
#include <memory>

#include "lib/wire/fields.h"

namespace admin {
namespace {

constexpr char kNoSuchAttribute[] = "&lt;Not Part Of Certificate&gt;";
constexpr size_t kNameBufferSize = 64;

using PrivateKey =
    std::unique_ptr<gnutls_x509_privkey_int,
                    decltype([](gnutls_x509_privkey_t key) { gnutls_x509_privkey_deinit(key); })>;
using Pkcs12 =
    std::unique_ptr<gnutls_pkcs12_int, decltype([](gnutls_pkcs12_t file) { gnutls_pkcs12_deinit(file); })>;

// A list that GnuTLS has allocated.
struct CertificateList {
  gnutls_x509_crt_t* certificates = nullptr;
  unsigned count = 0;

  CertificateList() = default;
  CertificateList(const CertificateList&) = delete;
  ~CertificateList() {
    for (gnutls_x509_crt_t certificate : all()) gnutls_x509_crt_deinit(certificate);
    gnutls_free(certificates);
  }

  std::span<gnutls_x509_crt_t> all() const { return {certificates, certificates ? count : 0}; }
};

// GnuTLS only reads it.
gnutls_datum_t DatumOf(std::string_view bytes) {
  return {const_cast<uint8_t*>(wire::AsBytes(bytes).data()), static_cast<unsigned>(bytes.size())};
}

std::string Attribute(decltype(gnutls_x509_crt_get_dn_by_oid) get, gnutls_x509_crt_t certificate,
                      const char* oid) {
  std::array<char, 4 * kNameBufferSize + 1> buffer{};  // for the longest name in UTF-8
  size_t size = buffer.size();
  if (get(certificate, oid, 0, 0, buffer.data(), &size) < 0) return kNoSuchAttribute;
  return buffer.data();
}

std::string DateOf(time_t time) {
  tm utc{};
  std::array<char, 32> text{};
  if (gmtime_r(&time, &utc)) strftime(text.data(), text.size(), "%F", &utc);
  return text.data();
}

std::string GetCertFingerprint(gnutls_x509_crt_t certificate) {
  Octets<20> digest;
  size_t size = digest.size();
  return gnutls_x509_crt_get_fingerprint(certificate, GNUTLS_DIG_SHA1, digest.data(), &size) < 0
             ? ""
             : wire::ToHex(digest, ":");
}

void Summarise(const CertificateList& list, CertificateChain& chain) {
  for (gnutls_x509_crt_t certificate : list.all()) {
    chain.push_back(
        {.common_name = Attribute(gnutls_x509_crt_get_dn_by_oid, certificate, GNUTLS_OID_X520_COMMON_NAME),
         .organisation =
             Attribute(gnutls_x509_crt_get_dn_by_oid, certificate, GNUTLS_OID_X520_ORGANIZATION_NAME),
         .issuer = Attribute(gnutls_x509_crt_get_issuer_dn_by_oid, certificate, GNUTLS_OID_X520_COMMON_NAME),
         .validity = DateOf(gnutls_x509_crt_get_activation_time(certificate)) + " - " +
                     DateOf(gnutls_x509_crt_get_expiration_time(certificate)),
         .fingerprint = GetCertFingerprint(certificate)});
  }
}

int ImportKey(std::string_view pem, const char* password) {
  gnutls_x509_privkey_t raw = nullptr;
  if (const int error = gnutls_x509_privkey_init(&raw)) return error;
  const PrivateKey key{raw};
  const gnutls_datum_t datum = DatumOf(pem);
  return gnutls_x509_privkey_import2(raw, &datum, GNUTLS_X509_FMT_PEM, password, 0);
}

}  // namespace

std::vector<std::string_view> PemCertificates(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  std::vector<std::string_view> blocks;
  for (size_t end; (end = text.find(kEnd)) != std::string_view::npos; text.remove_prefix(end + kEnd.size())) {
    const size_t begin = text.rfind(kBegin, end);
    if (begin != std::string_view::npos) blocks.push_back(text.substr(begin, end + kEnd.size() - begin));
  }
  return blocks;
}

std::optional<CertificateChain> ParsePemChain(std::string_view pem, std::string* error) {
  const gnutls_datum_t datum = DatumOf(pem);
  CertificateList list;
  if (const int result =
          gnutls_x509_crt_list_import2(&list.certificates, &list.count, &datum, GNUTLS_X509_FMT_PEM, 0);
      result < 0) {
    if (error) *error = gnutls_strerror(result);
    return std::nullopt;
  }
  CertificateChain chain;
  Summarise(list, chain);
  return chain;
}

std::optional<CertificateChain> ParsePkcs12(std::string_view der, const std::string& password) {
  gnutls_pkcs12_t raw = nullptr;
  if (gnutls_pkcs12_init(&raw) < 0) return std::nullopt;
  const Pkcs12 file{raw};
  const gnutls_datum_t datum = DatumOf(der);
  gnutls_x509_privkey_t raw_key = nullptr;
  CertificateList own, extra;
  if (gnutls_pkcs12_import(raw, &datum, GNUTLS_X509_FMT_DER, 0) < 0 ||
      gnutls_pkcs12_simple_parse(raw, password.c_str(), &raw_key, &own.certificates, &own.count,
                                 &extra.certificates, &extra.count, nullptr, 0) < 0) {
    return std::nullopt;
  }
  const PrivateKey key{raw_key};
  CertificateChain chain;
  Summarise(own, chain);
  Summarise(extra, chain);
  return chain;
}

bool IsPemPrivateKey(std::string_view pem, const std::string& password) {
  const int result = ImportKey(pem, nullptr);
  return (result == GNUTLS_E_DECRYPTION_FAILED ? ImportKey(pem, password.c_str()) : result) >= 0;
}

}  // namespace admin
