// fuzz options: -max_len=16384
// The stored and uploaded certificates as the system options process reads them: the CA bundle that is
// listed, the server's own chain (PEM, or PKCS#12 with the password beside it), the host credentials that
// are checked before they are installed, and a CA upload.
//
// The input is a byte that picks one of those, a password {be16 length, text}, a first file {be16 length,
// bytes} and the rest as a second file (the key of a PEM upload).
#include <filesystem>

#include "fuzz/support/process.h"
#include "lib/qsf/file.h"
#include "server/admin/options/requests.h"

namespace {

using namespace admin;

enum Use : uint8_t {
  kListCaBundle,
  kHostChainPem,
  kHostChainPkcs12,
  kImportPem,
  kImportPkcs12,
  kImportCa,
  kUses
};

constexpr uint8_t kImportHostCertificate = 5;  // of the certificate requests

void Store(const std::string& path, std::string_view content) {
  std::filesystem::create_directories(std::filesystem::path{path}.parent_path());
  WriteFile(path, content);
}

void Clear() {
  for (const char* path :
       {"/etc/pki", "/bp_data/config", kCaUploadPath, kHostCertificateUploadPath, kHostKeyUploadPath})
    std::filesystem::remove_all(path);
}

EmdMessage RequestOf(ByteView payload) { return {.payload = payload}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitProcess("qgap");
  wire::Reader in{ByteView{data, size}};
  const uint8_t use = in.u8() % kUses;
  const std::string password{wire::AsText(in.bytes(in.be16()))};
  const std::string_view first = wire::AsText(in.bytes(in.be16()));
  const std::string_view second = wire::AsText(in.rest());
  if (!in.ok()) return 0;

  Clear();
  const ProcessScope scope{SYSTEM_OPTION_PROCESS_ID};
  switch (use) {
    case kListCaBundle:
      Store("/etc/pki/tls/certs/ca-bundle.crt", first);
      DisplayCAList(RequestOf({}));
      break;
    case kHostChainPem:
    case kHostChainPkcs12:
      Store(use == kHostChainPem ? "/etc/pki/tls/certs/host.crt" : "/etc/pki/tls/private/host.p12", first);
      Store("/etc/pki/tls/private/host.password", password + "\n" + std::string{second});
      getCertificateChain(RequestOf(wire::AsBytes("host")));
      break;
    case kImportPem:
    case kImportPkcs12: {
      Store(kHostCertificateUploadPath, first);
      Store(kHostKeyUploadPath, second);
      const wire::Writer request =
          wire::Writer{}.u8(kImportHostCertificate).u8(use == kImportPkcs12).text(password);
      handle_certificates_req(RequestOf(request.view()));
      break;
    }
    default:
      Store(kCaUploadPath, first);
      handle_cert_import();
      break;
  }
  fuzz::Settle();
  Clear();
  return 0;
}
