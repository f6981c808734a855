// The independent servers that the SIP side is tested against.
#pragma once

#include "tests/support/sandbox.h"

namespace test {

inline constexpr uint16_t kKamailioPort = 5080;  // UDP and TCP, on 127.0.0.1
inline constexpr uint16_t kKamailioTlsPort = 5081;
inline constexpr char kSipPassword[] = "secret";

// Makes a self-signed certificate with that subjectAltName, such as "DNS:proxy.example.com", in
// /tmp/sip_server.crt and .key. A SIP process that starts afterwards trusts it if `trusted`.
void MakeSipServerCertificate(const std::string& alternative_name, bool trusted = true);

// A registrar that demands Digest, and a proxy to its users. It offers TLS when the certificate has been
// made, and asks its TLS clients for the host certificate of the system under test when there is one.
class Kamailio {
 public:
  explicit Kamailio(const StartOptions& options = {});  // returns when it answers

  int RegisteredUsers() const;
  int ReceivedRegisters() const;  // by its own count, challenged or not

  struct Register {
    std::string user;
    std::string transport;
    std::string call_id;
    long long cseq;
    std::string via;
  };
  std::vector<Register> Registers() const;  // all that it has received
  // The common names of the certificates that came with the INVITEs it received over TLS.
  std::vector<std::string> TlsInviters() const;

 private:
  Program program_;
};

// The sandbox's name server, with records such as "--host-record=a.example.com,127.0.0.2" and
// "--srv-host=_sip._udp.example.com,a.example.com,5060,1". Other names in example.com do not exist. It prints
// each question.
[[nodiscard]] Program StartDnsmasq(const Command& records);

}  // namespace test
