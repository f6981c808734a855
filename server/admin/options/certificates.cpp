// The trusted CA certificates and the server's own credentials: listing, installing and removing them.
// The files under /etc/pki/tls are links into /bp_data/config.
#include <unistd.h>

#include "lib/qsf/file.h"
#include "server/admin/options/requests.h"
#include "server/admin/options/x509.h"
#include "server/build_settings.h"

namespace admin {
namespace {

constexpr char kFactoryBundle[] = "/usr/share/ca-bundle.crt";
constexpr char kUserBundle[] = "/bp_data/config/ca-bundle-user.crt";
constexpr char kHostPassword[] = "/etc/pki/tls/private/host.password";

constexpr size_t kLargestUserBundle = 262144;
constexpr size_t kLargestPemBlock = 4095;
constexpr size_t kLongestPassword = 64;
constexpr size_t kEntryBytesInAnAnswer = 949;

enum Action : uint8_t {
  kImportCaBundle = 1,
  kUseFactoryBundle,
  kRemoveCaBundle,
  kRemoveHostCertificate,
  kImportHostCertificate
};

// Who has announced the CA upload, and waits for its outcome.
std::optional<EmdOrigin> ca_importer;

// A list that goes out in several answers, each of which says whether more follow.
class CertListReply {
 public:
  explicit CertListReply(Request request) : request_(request) {}

  void Add(const wire::Writer& entry) {
    if (entries_.size() + entry.size() > kEntryBytesInAnAnswer) Send(true);
    entries_.bytes(entry.view());
  }

  void Send(bool more) {
    Answer(request_, wire::Writer{}.u8(0).u8(more).bytes(std::exchange(entries_, {}).view()));
  }

 private:
  Request request_;
  wire::Writer entries_;
};

void send_certificate_cfm(const EmdOrigin& client, uint8_t action, bool done) {
  LogMessage(kLogDebug, "%s - action: %d error: %d", __func__, action, !done);
  Tell(client, CERTIFICATE_CFM, wire::Writer{}.u8(!done).u8(action));
}

template <typename Visit>
void ForEachPemCertificate(std::string_view text, Visit visit) {
  for (const std::string_view pem : PemCertificates(text)) {
    if (pem.size() > kLargestPemBlock) {
      LogMessage(kLogWarning, "CA certificate too large");
    } else if (!visit(pem)) {
      return;
    }
  }
}

wire::Writer CaListEntry(std::string_view pem) {
  std::string error;
  const std::optional<CertificateChain> parsed = ParsePemChain(pem, &error);
  wire::Writer entry;
  if (parsed && !parsed->empty())
    return entry.text(parsed->front().common_name)
        .text(parsed->front().organisation)
        .text(parsed->front().fingerprint);
  LogMessage(kLogWarning, "Invalid or unsupported CA certificate: %s", error.c_str());
  constexpr char kInvalid[] = "&lt;Invalid or unsupported certificate&gt;";
  return entry.text(kInvalid).text(kInvalid).text("Invalid or unsupported certificate");
}

// There is a bundle at every moment.
bool ActivateBundle(const char* bundle) {
  const std::string draft = std::string{kActiveCaBundlePath} + ".new";
  return RemoveFile(draft) && symlink(bundle, draft.c_str()) == 0 &&
         rename(draft.c_str(), kActiveCaBundlePath) == 0;
}

bool InstallUserBundle() {
  std::string bundle;
  ForEachPemCertificate(ReadFile(kCaUploadPath).value_or(""), [&](std::string_view pem) {
    if (bundle.size() > kLargestUserBundle) {
      LogMessage(kLogError, "Maximum CA Certificate list size exceeded");
      return false;
    }
    bundle.append(pem) += '\n';
    return true;
  });
  // A file that holds no certificate is refused: taking it would leave no authority to check a peer by.
  if (bundle.empty()) return false;
  if (ReplaceFile(kUserBundle, bundle)) return ActivateBundle(kUserBundle);
  LogMessage(kLogError, "Failed to write to certificate list");
  return false;
}

// By their names in /bp_data/config. One without content is to be removed.
using HostFiles = std::array<std::pair<std::string, std::optional<std::string>>, 4>;

// All new files are written before any old one goes.
bool InstallHostFiles(const HostFiles& files) {
  const auto path = [](const std::string& name) { return "/bp_data/config/" + name; };
  bool ok = true;
  for (const auto& [name, content] : files)
    ok = ok && (!content || ReplaceFile(path(name + ".next"), *content, kSecretFile));
  for (const auto& [name, content] : files) {
    const std::string draft = path(name + ".next");
    if (ok) ok = content ? rename(draft.c_str(), path(name).c_str()) == 0 : RemoveFile(path(name));
    RemoveFile(draft);
  }
  return ok;
}

bool RemoveHostCertificates() {
  return InstallHostFiles({{{"host.p12", {}}, {"host.key", {}}, {"host.crt", {}}, {"host.password", {}}}});
}

bool ImportCert(bool is_pkcs12, const std::string& password) {
  LogMessage(kLogDebug, "%s - %s %s pkcs12: %d", __func__, kHostCertificateUploadPath, kHostKeyUploadPath,
             is_pkcs12);
  const std::optional<std::string> certificate = ReadFile(kHostCertificateUploadPath);
  if (!certificate) return false;
  if (is_pkcs12) {
    return ParsePkcs12(*certificate, password) && InstallHostFiles({{{"host.p12", certificate},
                                                                     {"host.key", {}},
                                                                     {"host.crt", {}},
                                                                     {"host.password", password}}});
  }
  const std::optional<std::string> key = ReadFile(kHostKeyUploadPath);
  return key && IsPemPrivateKey(*key, password) && ParsePemChain(*certificate) &&
         InstallHostFiles(
             {{{"host.crt", certificate}, {"host.key", key}, {"host.p12", {}}, {"host.password", password}}});
}

CertificateChain ReadCertificateChain(const std::string& prefix, const std::string& password) {
  const std::optional<std::string> pem = ReadFile("/etc/pki/tls/certs/" + prefix + ".crt");
  if (auto chain = pem ? ParsePemChain(*pem) : std::nullopt) return *chain;
  const std::optional<std::string> der = ReadFile("/etc/pki/tls/private/" + prefix + ".p12");
  return der ? ParsePkcs12(*der, password).value_or(CertificateChain{}) : CertificateChain{};
}

}  // namespace

void DisplayCAList(Request request) {
  QSFCPUIntensiveProcess();
  const std::optional<std::string> bundle = ReadFile("/etc/pki/tls/certs/ca-bundle.crt");
  if (!bundle) LogMessage(kLogDebug, "%s empty list", __func__);
  CertListReply reply{request};
  ForEachPemCertificate(bundle.value_or(""), [&](std::string_view pem) {
    reply.Add(CaListEntry(pem));
    return true;
  });
  reply.Send(false);
}

void getCertificateChain(Request request) {
  QSFCPUIntensiveProcess();
  const std::string prefix{wire::TextUpToNul(request.payload)};
  LogMessage(kLogDebug, "%s - Filename: %s Prefix: %s Password", __func__, kHostPassword, prefix.c_str());
  const std::string line = ReadFile(kHostPassword).value_or("");
  CertListReply reply{request};
  for (const CertificateSummary& each :
       prefix == "host" ? ReadCertificateChain("host", line.substr(0, line.find_first_of("\r\n")))
                        : ReadCertificateChain("device", kDeviceP12Password)) {
    reply.Add(
        wire::Writer{}.text(each.common_name).text(each.validity).text(each.fingerprint).text(each.issuer));
  }
  reply.Send(false);
}

void handle_certificates_req(Request request) {
  QSFCPUIntensiveProcess();
  wire::Reader in{request.payload};
  const uint8_t action = in.u8();
  LogMessage(kLogDebug, "%s - action: %d", __func__, action);
  const auto answer = [&](bool done) { send_certificate_cfm(request.origin, action, done); };
  switch (action) {
    case kImportCaBundle: ca_importer = request.origin; return;
    case kUseFactoryBundle: return answer(ActivateBundle(kFactoryBundle));
    case kRemoveCaBundle: return answer(RemoveFile(kActiveCaBundlePath));
    case kRemoveHostCertificate: return answer(RemoveHostCertificates());
    case kImportHostCertificate: {
      const bool is_pkcs12 = in.u8() != 0;
      return answer(in.ok() && ImportCert(is_pkcs12, std::string{in.text().substr(0, kLongestPassword)}));
    }
    default: return;
  }
}

void handle_cert_import() {
  LogMessage(kLogDebug, "%s certificate almost done", __func__);
  const bool installed = InstallUserBundle();
  LogMessage(kLogDebug, "%s certificate done", __func__);
  if (ca_importer) send_certificate_cfm(*ca_importer, kImportCaBundle, installed);
}

}  // namespace admin
