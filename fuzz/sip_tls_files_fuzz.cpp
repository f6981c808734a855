// fuzz options: -max_len=16384
// The credentials that the SIP process loads when it starts TLS: the trusted CA bundle, and the server's own
// certificate with its key, or its PKCS#12 file with the password beside it. The input is the five files in
// that order (bundle, certificate, key, PKCS#12, password), each {be16 length, bytes}; one that the input
// does not reach is missing.
#include <filesystem>

#include "fuzz/support/process.h"
#include "lib/qsf/file.h"
#include "lib/wire/reader.h"
#include "server/sip/transport/tls.h"

namespace {

constexpr const char* kPaths[] = {"/etc/pki/tls/certs/ca-bundle.crt", "/etc/pki/tls/certs/host.crt",
                                  "/etc/pki/tls/private/host.key", "/etc/pki/tls/private/host.p12",
                                  "/etc/pki/tls/private/host.password"};

}  // namespace

// GnuTLS 3.7.9 itself loses the certificate that it was decoding when a PEM certificate file holds a damaged
// block beside a sound key (gnutls_certificate_set_x509_key_file2, seed gnutls_damaged_certificate_leak): a
// few kilobytes once for each start of TLS. Nothing here makes certificate objects of its own, so these
// suppressions hide only that.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:gnutls_x509_crt_init\nleak:gnutls_subject_alt_names_init\nleak:libtasn1.so\n";
}

// A list of the suppressions that were used would read as a report of its own.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InitProcess("qgap");
  std::filesystem::remove_all("/etc/pki");
  std::filesystem::create_directories("/etc/pki/tls/certs");
  std::filesystem::create_directories("/etc/pki/tls/private");
  wire::Reader in{ByteView{data, size}};
  for (const char* path : kPaths) {
    const ByteView content = in.bytes(in.be16());
    if (!in.ok()) break;
    WriteFile(path, wire::AsText(content));
  }
  sip::TlsInit();
  sip::TlsLoadTrustedAuthorities();
  (void)sip::TlsHasHostCertificate();
  sip::TlsCleanup();
  return 0;
}
