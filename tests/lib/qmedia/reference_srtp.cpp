// Kept apart because libsrtp2's header declares names that the engine has too.
#include "tests/lib/qmedia/reference_srtp.h"

#include <gtest/gtest.h>
#include <srtp2/srtp.h>

namespace test {
namespace {

// The key and MKI are copies because libsrtp2 wants pointers it could write through. They need to
// last only until srtp_create has derived the session's keys from them.
srtp_t Create(Bytes key, Bytes mki, srtp_ssrc_type_t direction) {
  srtp_master_key_t master{key.data(), mki.data(), static_cast<unsigned>(mki.size())};
  srtp_master_key_t* masters[] = {&master};
  srtp_policy_t policy{.ssrc = {direction}, .keys = masters, .num_master_keys = 1};
  srtp_crypto_policy_set_rtp_default(&policy.rtp);
  srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
  srtp_t session = nullptr;
  EXPECT_EQ(srtp_create(&session, &policy), srtp_err_status_ok);
  return session;
}

template <class Function, class... Options>
Bytes Apply(Function function, srtp_t session, Bytes packet, Options... options) {
  int size = static_cast<int>(packet.size());
  // libsrtp2 works in place and appends to the packet, so there must be room for the longest tag
  // and MKI, and for the four octets of index that SRTCP adds.
  packet.resize(size + SRTP_MAX_TRAILER_LEN + 4);
  if (function(session, packet.data(), &size, options...) != srtp_err_status_ok) return {};
  // The call has changed size to the new length, longer after protecting and shorter after
  // unprotecting.
  packet.resize(size);
  return packet;
}

}  // namespace

// A policy made for any SSRC covers one direction, hence a session for each.
struct ReferenceSrtp::Sessions {
  srtp_t out;
  srtp_t in;
  bool use_mki;
};

ReferenceSrtp::ReferenceSrtp(ByteView master_key, ByteView mki) {
  // Has to come before srtp_create, as srtp_shutdown has to come after both sessions are freed.
  srtp_init();
  const auto create = [&](auto direction) {
    return Create(wire::ToBytes(master_key), wire::ToBytes(mki), direction);
  };
  sessions_.reset(new Sessions{create(ssrc_any_outbound), create(ssrc_any_inbound), !mki.empty()});
}

ReferenceSrtp::~ReferenceSrtp() {
  srtp_dealloc(sessions_->out);
  srtp_dealloc(sessions_->in);
  srtp_shutdown();
}

Bytes ReferenceSrtp::Protect(Bytes packet) {
  // The last argument is the index of the master key, and there is just one.
  return Apply(srtp_protect_mki, sessions_->out, std::move(packet), sessions_->use_mki, 0);
}

Bytes ReferenceSrtp::Unprotect(Bytes packet) {
  return Apply(srtp_unprotect_mki, sessions_->in, std::move(packet), sessions_->use_mki);
}

Bytes ReferenceSrtp::ProtectRtcp(Bytes packet) {
  return Apply(srtp_protect_rtcp_mki, sessions_->out, std::move(packet), sessions_->use_mki, 0);
}

Bytes ReferenceSrtp::UnprotectRtcp(Bytes packet) {
  return Apply(srtp_unprotect_rtcp_mki, sessions_->in, std::move(packet), sessions_->use_mki);
}

}  // namespace test
