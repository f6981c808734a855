/*
 * Times libsrtp2's srtp_protect with its default RTP policy, encrypting one buffer in place again
 * and again in a single session.
 */
#include "bench/srtp/libsrtp.h"

#include <gtest/gtest.h>
#include <srtp2/srtp.h>

#include "lib/qmedia/rtp/format.h"

void ProtectWithLibsrtp(benchmark::State& state) {
  Octets<30> key{1, 2, 3};
  srtp_policy_t policy{.ssrc = {ssrc_any_outbound}, .key = key.data()};
  srtp_crypto_policy_set_rtp_default(&policy.rtp);
  srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
  srtp_t session = nullptr;
  ASSERT_EQ(srtp_init(), srtp_err_status_ok);
  ASSERT_EQ(srtp_create(&session, &policy), srtp_err_status_ok);

  struct alignas(uint32_t) {
    rtp::Header header{.flags = rtp::kVersion2};
    Octets<kPayloadSize + SRTP_MAX_TRAILER_LEN> rest{};
  } packet;
  for (auto _ : state) {
    // libsrtp2 refuses to protect the same packet index twice, so each turn needs a new sequence
    // number.
    ++packet.header.sequence;
    // srtp_protect adds the length of its tag to `size`, so it is set anew each turn.
    int size = sizeof packet.header + kPayloadSize;
    ASSERT_EQ(srtp_protect(session, &packet, &size), srtp_err_status_ok);
  }
  srtp_dealloc(session);
  srtp_shutdown();
}
