// fuzz options: -max_len=1024
// A DNS server's answer to the SIP resolver's SRV query, as the resolver reads it: the question, the answers
// with their names compressed anywhere in the message, the SRV records that it keeps, and the sections after
// them. An input is one message, at most as long as the resolver's buffer.
#include "server/sip/resolver/query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)resolver::ParseSrvAnswer({data, size});
  return 0;
}
