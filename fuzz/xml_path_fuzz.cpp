// fuzz options: -max_len=16384
// The small XML bodies that SIP requests and notifications carry (Lync's provisioning, location profile,
// media relays and conferencing, Cisco's remote-control requests, KPML subscriptions), read by the parsers
// of their handlers. The first byte chooses the parser.
#include "server/sipcall/call/events.h"
#include "server/sipcall/endpoint/subscriptions.h"
#include "server/sipcall/lync/lync.h"

namespace {

void Provisioning(std::string_view body) { (void)sip::LyncParseProvisioning(body); }
void MediaRelays(std::string_view body) { (void)sip::LyncParseMediaRelayCredentials(body); }
void RemoteControl(std::string_view body) { (void)sip::ParseRemoteCCRequest(body); }
void Conference(std::string_view body) { (void)sip::LyncConfParseInvitation(body); }
void LocationProfile(std::string_view body) { (void)sip::LyncLocationProfileName(body); }

void Kpml(std::string_view body) {
  sip::KpmlRequest kpml;
  sip::KpmlPatternParse(body, kpml);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view body{reinterpret_cast<const char*>(data) + 1, size - 1};
  constexpr void (*kParsers[])(std::string_view) = {Provisioning, MediaRelays, RemoteControl,
                                                    Kpml,         Conference,  LocationProfile};
  kParsers[data[0] % std::size(kParsers)](body);
  return 0;
}
