// fuzz options: -max_len=16384
// The byte stream of a SIP connection over TCP or TLS, cut into messages by the connection's framer and
// parsed as each message is. The input is pieces, each after its length (one byte), as reads deliver them.
#include "server/sip/message.h"
#include "server/sip/transport/framer.h"
#include "server/sip/transport/refusal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool initialised = (sip::InitParser(), true);
  (void)initialised;
  sip::StreamFramer framer;
  for (size_t at = 0; at < size;) {
    const size_t length = std::min<size_t>(data[at], size - at - 1);
    framer.Add({reinterpret_cast<const char*>(data) + at + 1, length});
    at += 1 + length;
    while (const auto message = framer.Next()) (void)sip::ParseMessage(*message);
    if (framer.fault() != sip::StreamFramer::Fault::kNone) {
      (void)sip::SipRefusal(framer.faulty_header(), 513);
      break;
    }
  }
  return 0;
}
