// For the targets of a media session: a session that sends nowhere, optionally reading SRTP without
// authentication so that every packet reaches the cipher, and the packets of an input in the session's form.
#pragma once

#include <algorithm>

#include "lib/qmedia/rtp/rtp.h"

namespace fuzz {

// Each target keeps its own key, the one that its seeds were made with.
inline RtpSessionPtr NewRtpSession(rtp_session_params params, bool srtp, uint8_t key_step,
                                   uint8_t key_offset) {
  params.send = [](uint32_t, const packet&) { return true; };
  RtpSessionPtr session = rtp_session_new(std::move(params));
  if (srtp) {
    srtp_params keys;
    for (size_t i = 0; i < keys.master_key.size(); ++i)
      keys.master_key[i] = static_cast<uint8_t>(i * key_step + key_offset);
    keys.authenticate = false;
    rtp_session_srtp_enable(*session, keys, keys);
  }
  return session;
}

inline PacketPtr PacketOf(ByteView bytes) {
  PacketPtr pkt = packet_new(static_cast<uint32_t>(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), packet_buffer(*pkt).begin());
  packet_set_data_len(*pkt, bytes.size());
  return pkt;
}

}  // namespace fuzz
