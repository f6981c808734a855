// fuzz options: -max_len=540
// The options of a DHCP server's ACK to the Lync client's DHCPINFORM, as the client reads them for the
// certificate-provisioning URL: pads, ends, options of every length, and the URL's parts in the sub-options
// of each vendor-specific option. An input is the options that follow the ACK's fixed header.
#include "server/sipcall/lync/lync.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)sip::dhcp_options_cert_prov_url({data, size});
  return 0;
}
