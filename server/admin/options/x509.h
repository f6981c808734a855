// As much of X.509 and PKCS#12 as is needed to check uploaded credentials and to list certificates.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace admin {

struct CertificateSummary {
  std::string common_name;
  std::string organisation;
  std::string issuer;
  std::string validity;
  std::string fingerprint;
};

using CertificateChain = std::vector<CertificateSummary>;

// The PEM blocks of the certificates in a text, each with its two markers.
std::vector<std::string_view> PemCertificates(std::string_view text);

// Nothing when the text cannot be read as that; `error` then says why.
std::optional<CertificateChain> ParsePemChain(std::string_view pem, std::string* error = nullptr);
std::optional<CertificateChain> ParsePkcs12(std::string_view der, const std::string& password);

// The password is tried only on a key that needs one.
bool IsPemPrivateKey(std::string_view pem, const std::string& password);

}  // namespace admin
